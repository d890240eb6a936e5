/*
 * Binds mdlSpecItem to the generic REST controller, addressed as "specitems".
 */
#pragma once
#include "App/Models/SpecTables/mdlSpecItem.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlSpecItem : fw::rest::Controller<cntrlSpecItem, mdlSpecItem> {
    static constexpr std::string_view pathWord = "specitems";
};
