#pragma once
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionType.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlInspectionType : fw::orm::Controller<cntrlInspectionType, mdlInspectionType> {
    static constexpr std::string_view pathWord = "inspectiontypes";
};
