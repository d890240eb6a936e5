#pragma once
#include "App/Models/BaseTables/mdlLevel.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlLevel : fw::orm::Controller<cntrlLevel, mdlLevel> {
    static constexpr std::string_view pathWord = "levels";
};
