/*
 * Binds mdlInspectionItemSpecItem to the generic REST controller, with "inspectionitemspecitems"
 * as its one path word.
 */
#pragma once
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpecItem.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlInspectionItemSpecItem : fw::rest::Controller<cntrlInspectionItemSpecItem, mdlInspectionItemSpecItem> {
    static constexpr std::string_view pathWord = "inspectionitemspecitems";
};
