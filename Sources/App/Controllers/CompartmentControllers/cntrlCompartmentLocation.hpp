/*
 * Binds mdlCompartmentLocation to the generic REST controller, with the single unhyphenated path
 * word "compartmentlocations".
 */
#pragma once
#include "App/Models/CompartmentModule/mdlCompartmentLocation.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlCompartmentLocation : fw::rest::Controller<cntrlCompartmentLocation, mdlCompartmentLocation> {
    static constexpr std::string_view pathWord = "compartmentlocations";
};
