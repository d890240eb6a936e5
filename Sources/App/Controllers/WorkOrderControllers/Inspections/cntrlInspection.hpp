#pragma once
#include "App/Models/WorkOrderTables/Inspections/mdlInspection.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlInspection : fw::orm::Controller<cntrlInspection, mdlInspection> {
    static constexpr std::string_view pathWord = "inspections";
};
