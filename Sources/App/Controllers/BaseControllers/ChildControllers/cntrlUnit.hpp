/*
 * Binds mdlUnit to the generic REST controller, addressed as "units".
 */
#pragma once
#include "App/Models/BaseTables/ChildTables/mdlUnit.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlUnit : fw::rest::Controller<cntrlUnit, mdlUnit> {
    static constexpr std::string_view pathWord = "units";
};
