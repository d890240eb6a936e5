/*
 * Gives the user-role link model mdlXUserRole REST routes under "xuserroles".
 */
#pragma once
#include "App/Models/LinkingTables/mdlXUserRole.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlXUserRole : fw::rest::Controller<cntrlXUserRole, mdlXUserRole> {
    static constexpr std::string_view pathWord = "xuserroles";
};
