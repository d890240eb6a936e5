#pragma once
#include "App/Models/BaseTables/mdlPart.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlPart : fw::orm::Controller<cntrlPart, mdlPart> {
    static constexpr std::string_view pathWord = "parts";
};
