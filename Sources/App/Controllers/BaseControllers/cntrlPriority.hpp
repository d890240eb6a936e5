#pragma once
#include "App/Models/BaseTables/mdlPriority.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlPriority : fw::orm::Controller<cntrlPriority, mdlPriority> {
    static constexpr std::string_view pathWord = "priorities";
};
