/*
 * Binds mdlInspectionItemSpec to the generic REST controller, with "inspectionitemspecs" as its
 * one path word.
 */
#pragma once
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpec.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlInspectionItemSpec : fw::rest::Controller<cntrlInspectionItemSpec, mdlInspectionItemSpec> {
    static constexpr std::string_view pathWord = "inspectionitemspecs";
};
