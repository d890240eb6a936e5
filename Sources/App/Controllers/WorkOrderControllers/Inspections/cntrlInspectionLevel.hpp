/*
 * Binds mdlInspectionLevel to the generic REST controller, with "inspectionlevels" as its path
 * word.
 */
#pragma once
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionLevel.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlInspectionLevel : fw::rest::Controller<cntrlInspectionLevel, mdlInspectionLevel> {
    static constexpr std::string_view pathWord = "inspectionlevels";
};
