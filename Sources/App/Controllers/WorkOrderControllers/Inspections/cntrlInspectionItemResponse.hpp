/*
 * Binds mdlInspectionItemResponse to the generic REST controller, with "inspectionitemresponses"
 * as its one path word.
 */
#pragma once
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemResponse.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlInspectionItemResponse : fw::rest::Controller<cntrlInspectionItemResponse, mdlInspectionItemResponse> {
    static constexpr std::string_view pathWord = "inspectionitemresponses";
};
