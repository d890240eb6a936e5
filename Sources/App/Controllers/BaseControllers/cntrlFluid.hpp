/*
 * Serves mdlFluid records over REST under the path word "fluids".
 */
#pragma once
#include "App/Models/BaseTables/mdlFluid.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlFluid : fw::rest::Controller<cntrlFluid, mdlFluid> {
    static constexpr std::string_view pathWord = "fluids";
};
