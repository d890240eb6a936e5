#pragma once
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemResponse.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlInspectionItemResponse : fw::orm::Controller<cntrlInspectionItemResponse, mdlInspectionItemResponse> {
    static constexpr std::string_view pathWord = "inspectionitemresponses";
};
