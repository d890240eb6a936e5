/*
 * Serves mdlSpec records over REST under the path word "specs".
 */
#pragma once
#include "App/Models/SpecTables/mdlSpec.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlSpec : fw::rest::Controller<cntrlSpec, mdlSpec> {
    static constexpr std::string_view pathWord = "specs";
};
