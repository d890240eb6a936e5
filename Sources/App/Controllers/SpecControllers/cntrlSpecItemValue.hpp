/*
 * Binds mdlSpecItemValue to the generic REST controller under the path word "specitemvalues".
 */
#pragma once
#include "App/Models/SpecTables/mdlSpecItemValue.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlSpecItemValue : fw::rest::Controller<cntrlSpecItemValue, mdlSpecItemValue> {
    static constexpr std::string_view pathWord = "specitemvalues";
};
