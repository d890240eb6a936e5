#pragma once
#include "App/Models/BaseTables/mdlGate.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlGate : fw::orm::Controller<cntrlGate, mdlGate> {
    static constexpr std::string_view pathWord = "gates";
};
