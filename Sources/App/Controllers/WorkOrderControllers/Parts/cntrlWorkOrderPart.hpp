/*
 * Binds mdlWorkOrderPart to the generic REST controller, with "workorderparts" as its path word.
 */
#pragma once
#include "App/Models/WorkOrderTables/Parts/mdlWorkOrderPart.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlWorkOrderPart : fw::rest::Controller<cntrlWorkOrderPart, mdlWorkOrderPart> {
    static constexpr std::string_view pathWord = "workorderparts";
};
