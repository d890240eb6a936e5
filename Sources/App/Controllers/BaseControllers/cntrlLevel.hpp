/*
 * Serves mdlLevel records over REST under the path word "levels".
 */
#pragma once
#include "App/Models/BaseTables/mdlLevel.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlLevel : fw::rest::Controller<cntrlLevel, mdlLevel> {
    static constexpr std::string_view pathWord = "levels";
};
