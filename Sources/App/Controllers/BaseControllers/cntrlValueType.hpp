/*
 * Binds mdlValueType to the generic REST controller, addressed as "valuetypes".
 */
#pragma once
#include "App/Models/BaseTables/mdlValueType.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlValueType : fw::rest::Controller<cntrlValueType, mdlValueType> {
    static constexpr std::string_view pathWord = "valuetypes";
};
