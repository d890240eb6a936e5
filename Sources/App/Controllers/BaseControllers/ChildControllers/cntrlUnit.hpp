#pragma once
#include "App/Models/BaseTables/ChildTables/mdlUnit.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlUnit : fw::orm::Controller<cntrlUnit, mdlUnit> {
    static constexpr std::string_view pathWord = "units";
};
