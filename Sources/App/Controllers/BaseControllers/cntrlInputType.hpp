/*
 * Serves mdlInputType records through the shared REST controller under "inputtypes".
 */
#pragma once
#include "App/Models/BaseTables/mdlInputType.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlInputType : fw::rest::Controller<cntrlInputType, mdlInputType> {
    static constexpr std::string_view pathWord = "inputtypes";
};
