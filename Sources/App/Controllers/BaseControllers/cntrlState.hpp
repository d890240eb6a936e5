#pragma once
#include "App/Models/BaseTables/mdlState.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlState : fw::orm::Controller<cntrlState, mdlState> {
    static constexpr std::string_view pathWord = "states";
};
