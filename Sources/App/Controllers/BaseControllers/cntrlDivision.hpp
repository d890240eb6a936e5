#pragma once
#include "App/Models/BaseTables/mdlDivision.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlDivision : fw::orm::Controller<cntrlDivision, mdlDivision> {
    static constexpr std::string_view pathWord = "divisions";
};
