#pragma once
#include "App/Models/BaseTables/mdlViscosity.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlViscosity : fw::orm::Controller<cntrlViscosity, mdlViscosity> {
    static constexpr std::string_view pathWord = "viscosities";
};
