/*
 * Serves mdlMake records over REST under the path word "makes".
 */
#pragma once
#include "App/Models/CustomerTables/mdlMake.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlMake : fw::rest::Controller<cntrlMake, mdlMake> {
    static constexpr std::string_view pathWord = "makes";
};
