/*
 * Binds mdlInspectionCategory to the generic REST controller, with "inspectioncategories" as its
 * one path word.
 */
#pragma once
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionCategory.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlInspectionCategory : fw::rest::Controller<cntrlInspectionCategory, mdlInspectionCategory> {
    static constexpr std::string_view pathWord = "inspectioncategories";
};
