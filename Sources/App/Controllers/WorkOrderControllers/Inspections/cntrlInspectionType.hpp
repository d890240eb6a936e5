/*
 * Binds mdlInspectionType to the generic REST controller, with "inspectiontypes" as its path word.
 */
#pragma once
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionType.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlInspectionType : fw::rest::Controller<cntrlInspectionType, mdlInspectionType> {
    static constexpr std::string_view pathWord = "inspectiontypes";
};
