/*
 * Binds mdlWorkOrderFlow to the generic REST controller under the path word "workorderflows".
 */
#pragma once
#include "App/Models/WorkOrderTables/mdlWorkOrderFlow.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlWorkOrderFlow : fw::rest::Controller<cntrlWorkOrderFlow, mdlWorkOrderFlow> {
    static constexpr std::string_view pathWord = "workorderflows";
};
