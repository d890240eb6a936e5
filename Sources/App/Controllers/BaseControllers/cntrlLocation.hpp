#pragma once
#include "App/Models/BaseTables/mdlLocation.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlLocation : fw::orm::Controller<cntrlLocation, mdlLocation> {
    static constexpr std::string_view pathWord = "locations";
};
