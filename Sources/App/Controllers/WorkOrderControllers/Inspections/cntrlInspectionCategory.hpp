#pragma once
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionCategory.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlInspectionCategory : fw::orm::Controller<cntrlInspectionCategory, mdlInspectionCategory> {
    static constexpr std::string_view pathWord = "inspectioncategories";
};
