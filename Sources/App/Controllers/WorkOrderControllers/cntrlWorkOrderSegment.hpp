/*
 * Binds mdlWorkOrderSegment to the generic REST controller, with "workordersegments" as its path
 * word.
 */
#pragma once
#include "App/Models/WorkOrderTables/mdlWorkOrderSegment.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlWorkOrderSegment : fw::rest::Controller<cntrlWorkOrderSegment, mdlWorkOrderSegment> {
    static constexpr std::string_view pathWord = "workordersegments";
};
