/*
 * Serves mdlState records over REST under the path word "states".
 */
#pragma once
#include "App/Models/BaseTables/mdlState.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlState : fw::rest::Controller<cntrlState, mdlState> {
    static constexpr std::string_view pathWord = "states";
};
