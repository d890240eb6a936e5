#pragma once
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpecItemValue.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlInspectionItemSpecItemValue
    : fw::orm::Controller<cntrlInspectionItemSpecItemValue, mdlInspectionItemSpecItemValue> {
    static constexpr std::string_view pathWord = "inspectionitemspecitemvalues";
};
