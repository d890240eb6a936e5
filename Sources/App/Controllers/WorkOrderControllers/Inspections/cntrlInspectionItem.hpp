#pragma once
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItem.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlInspectionItem : fw::orm::Controller<cntrlInspectionItem, mdlInspectionItem> {
    static constexpr std::string_view pathWord = "inspectionitems";
};
