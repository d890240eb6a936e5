/*
 * Serves mdlPriority records through the shared REST controller under "priorities".
 */
#pragma once
#include "App/Models/BaseTables/mdlPriority.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlPriority : fw::rest::Controller<cntrlPriority, mdlPriority> {
    static constexpr std::string_view pathWord = "priorities";
};
