#pragma once
#include "App/Models/LinkingTables/mdlXFluidViscosity.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlXFluidViscosity : fw::orm::Controller<cntrlXFluidViscosity, mdlXFluidViscosity> {
    static constexpr std::string_view pathWord = "xfluidviscosities";
};
