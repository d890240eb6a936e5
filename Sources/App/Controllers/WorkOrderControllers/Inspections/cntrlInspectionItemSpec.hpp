#pragma once
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpec.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlInspectionItemSpec : fw::orm::Controller<cntrlInspectionItemSpec, mdlInspectionItemSpec> {
    static constexpr std::string_view pathWord = "inspectionitemspecs";
};
