#pragma once
#include "App/Models/WorkOrderTables/Parts/mdlWorkOrderPart.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlWorkOrderPart : fw::orm::Controller<cntrlWorkOrderPart, mdlWorkOrderPart> {
    static constexpr std::string_view pathWord = "workorderparts";
};
