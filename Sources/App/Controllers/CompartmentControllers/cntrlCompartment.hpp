/*
 * Binds mdlCompartment to the generic REST controller under the path word "compartments".
 */
#pragma once
#include "App/Models/CompartmentModule/mdlCompartment.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlCompartment : fw::rest::Controller<cntrlCompartment, mdlCompartment> {
    static constexpr std::string_view pathWord = "compartments";
};
