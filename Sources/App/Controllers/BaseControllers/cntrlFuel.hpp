#pragma once
#include "App/Models/BaseTables/mdlFuel.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlFuel : fw::orm::Controller<cntrlFuel, mdlFuel> {
    static constexpr std::string_view pathWord = "fuels";
};
