/*
 * Binds mdlInspection to the generic REST controller under the path word "inspections".
 */
#pragma once
#include "App/Models/WorkOrderTables/Inspections/mdlInspection.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlInspection : fw::rest::Controller<cntrlInspection, mdlInspection> {
    static constexpr std::string_view pathWord = "inspections";
};
