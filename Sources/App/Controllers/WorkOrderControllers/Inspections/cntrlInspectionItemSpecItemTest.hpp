#pragma once
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpecItemTest.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlInspectionItemSpecItemTest
    : fw::orm::Controller<cntrlInspectionItemSpecItemTest, mdlInspectionItemSpecItemTest> {
    static constexpr std::string_view pathWord = "inspectionitemspecitemtests";
};
