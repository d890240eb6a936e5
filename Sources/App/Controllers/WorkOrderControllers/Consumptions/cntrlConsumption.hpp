/*
 * Binds mdlConsumption to the generic REST controller under the path word "consumptions".
 */
#pragma once
#include "App/Models/WorkOrderTables/Consumptions/mdlConsumption.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlConsumption : fw::rest::Controller<cntrlConsumption, mdlConsumption> {
    static constexpr std::string_view pathWord = "consumptions";
};
