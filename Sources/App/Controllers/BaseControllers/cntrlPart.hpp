/*
 * Serves mdlPart records over REST under the path word "parts".
 */
#pragma once
#include "App/Models/BaseTables/mdlPart.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlPart : fw::rest::Controller<cntrlPart, mdlPart> {
    static constexpr std::string_view pathWord = "parts";
};
