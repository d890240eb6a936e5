#pragma once
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionLevel.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlInspectionLevel : fw::orm::Controller<cntrlInspectionLevel, mdlInspectionLevel> {
    static constexpr std::string_view pathWord = "inspectionlevels";
};
