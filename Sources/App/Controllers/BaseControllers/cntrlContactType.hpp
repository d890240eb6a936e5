/*
 * Serves mdlContactType records through the shared REST controller under "contacttypes".
 */
#pragma once
#include "App/Models/BaseTables/mdlContactType.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlContactType : fw::rest::Controller<cntrlContactType, mdlContactType> {
    static constexpr std::string_view pathWord = "contacttypes";
};
