/*
 * Serves mdlFuel records over REST under the path word "fuels".
 */
#pragma once
#include "App/Models/BaseTables/mdlFuel.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlFuel : fw::rest::Controller<cntrlFuel, mdlFuel> {
    static constexpr std::string_view pathWord = "fuels";
};
