/*
 * Serves mdlDivision records through the shared REST controller under "divisions".
 */
#pragma once
#include "App/Models/BaseTables/mdlDivision.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlDivision : fw::rest::Controller<cntrlDivision, mdlDivision> {
    static constexpr std::string_view pathWord = "divisions";
};
