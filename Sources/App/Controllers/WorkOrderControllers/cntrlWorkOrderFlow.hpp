#pragma once
#include "App/Models/WorkOrderTables/mdlWorkOrderFlow.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlWorkOrderFlow : fw::orm::Controller<cntrlWorkOrderFlow, mdlWorkOrderFlow> {
    static constexpr std::string_view pathWord = "workorderflows";
};
