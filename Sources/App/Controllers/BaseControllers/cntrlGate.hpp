/*
 * Serves mdlGate records over REST under the path word "gates".
 */
#pragma once
#include "App/Models/BaseTables/mdlGate.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlGate : fw::rest::Controller<cntrlGate, mdlGate> {
    static constexpr std::string_view pathWord = "gates";
};
