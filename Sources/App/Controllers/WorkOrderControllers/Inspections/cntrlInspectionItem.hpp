/*
 * Binds mdlInspectionItem to the generic REST controller, with "inspectionitems" as its path word.
 */
#pragma once
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItem.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlInspectionItem : fw::rest::Controller<cntrlInspectionItem, mdlInspectionItem> {
    static constexpr std::string_view pathWord = "inspectionitems";
};
