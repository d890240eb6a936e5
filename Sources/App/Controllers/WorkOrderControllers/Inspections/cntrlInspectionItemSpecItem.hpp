#pragma once
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpecItem.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlInspectionItemSpecItem : fw::orm::Controller<cntrlInspectionItemSpecItem, mdlInspectionItemSpecItem> {
    static constexpr std::string_view pathWord = "inspectionitemspecitems";
};
