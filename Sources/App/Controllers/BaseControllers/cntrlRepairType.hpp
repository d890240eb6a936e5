/*
 * Binds mdlRepairType to the generic REST controller, addressed as "repairtypes".
 */
#pragma once
#include "App/Models/BaseTables/mdlRepairType.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlRepairType : fw::rest::Controller<cntrlRepairType, mdlRepairType> {
    static constexpr std::string_view pathWord = "repairtypes";
};
