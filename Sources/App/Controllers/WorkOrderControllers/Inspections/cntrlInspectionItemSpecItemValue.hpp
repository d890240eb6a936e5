/*
 * Binds mdlInspectionItemSpecItemValue to the generic REST controller, with
 * "inspectionitemspecitemvalues" as its one unbroken path word.
 */
#pragma once
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpecItemValue.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlInspectionItemSpecItemValue
    : fw::rest::Controller<cntrlInspectionItemSpecItemValue, mdlInspectionItemSpecItemValue> {
    static constexpr std::string_view pathWord = "inspectionitemspecitemvalues";
};
