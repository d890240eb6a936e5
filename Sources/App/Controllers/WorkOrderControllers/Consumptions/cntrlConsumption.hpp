#pragma once
#include "App/Models/WorkOrderTables/Consumptions/mdlConsumption.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlConsumption : fw::orm::Controller<cntrlConsumption, mdlConsumption> {
    static constexpr std::string_view pathWord = "consumptions";
};
