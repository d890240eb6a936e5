#pragma once
#include "App/Models/BaseTables/mdlFluid.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlFluid : fw::orm::Controller<cntrlFluid, mdlFluid> {
    static constexpr std::string_view pathWord = "fluids";
};
