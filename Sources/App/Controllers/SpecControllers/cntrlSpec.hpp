#pragma once
#include "App/Models/SpecTables/mdlSpec.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlSpec : fw::orm::Controller<cntrlSpec, mdlSpec> {
    static constexpr std::string_view pathWord = "specs";
};
