/*
 * Binds mdlInspectionItemSpecItemTest to the generic REST controller, with
 * "inspectionitemspecitemtests" as its one unbroken path word.
 */
#pragma once
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpecItemTest.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlInspectionItemSpecItemTest
    : fw::rest::Controller<cntrlInspectionItemSpecItemTest, mdlInspectionItemSpecItemTest> {
    static constexpr std::string_view pathWord = "inspectionitemspecitemtests";
};
