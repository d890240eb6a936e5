#pragma once
#include "App/Models/WorkOrderTables/mdlWorkOrderSegment.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlWorkOrderSegment : fw::orm::Controller<cntrlWorkOrderSegment, mdlWorkOrderSegment> {
    static constexpr std::string_view pathWord = "workordersegments";
};
