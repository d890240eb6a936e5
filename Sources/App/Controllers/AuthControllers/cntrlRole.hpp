/*
 * Serves mdlRole records over REST under the path word "roles".
 */
#pragma once
#include "App/Models/AuthTables/mdlRole.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlRole : fw::rest::Controller<cntrlRole, mdlRole> {
    static constexpr std::string_view pathWord = "roles";
};
