#pragma once
#include "App/Models/CompartmentModule/mdlCompartmentLocation.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlCompartmentLocation : fw::orm::Controller<cntrlCompartmentLocation, mdlCompartmentLocation> {
    static constexpr std::string_view pathWord = "compartmentlocations";
};
