/*
 * Gives the link model mdlXFluidViscosity its own REST controller under the path word
 * "xfluidviscosities".
 */
#pragma once
#include "App/Models/LinkingTables/mdlXFluidViscosity.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlXFluidViscosity : fw::rest::Controller<cntrlXFluidViscosity, mdlXFluidViscosity> {
    static constexpr std::string_view pathWord = "xfluidviscosities";
};
