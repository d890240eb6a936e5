#pragma once
#include "App/Models/CompartmentModule/mdlCompartment.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlCompartment : fw::orm::Controller<cntrlCompartment, mdlCompartment> {
    static constexpr std::string_view pathWord = "compartments";
};
