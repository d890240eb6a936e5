/*
 * Serves mdlLocation records through the shared REST controller under "locations".
 */
#pragma once
#include "App/Models/BaseTables/mdlLocation.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlLocation : fw::rest::Controller<cntrlLocation, mdlLocation> {
    static constexpr std::string_view pathWord = "locations";
};
