/*
 * Serves mdlViscosity records through the shared REST controller under "viscosities".
 */
#pragma once
#include "App/Models/BaseTables/mdlViscosity.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlViscosity : fw::rest::Controller<cntrlViscosity, mdlViscosity> {
    static constexpr std::string_view pathWord = "viscosities";
};
