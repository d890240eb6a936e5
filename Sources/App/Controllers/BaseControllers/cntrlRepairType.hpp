#pragma once
#include "App/Models/BaseTables/mdlRepairType.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlRepairType : fw::orm::Controller<cntrlRepairType, mdlRepairType> {
    static constexpr std::string_view pathWord = "repairtypes";
};
