/*
 * Serves mdlSegment records through the shared REST controller under "segments".
 */
#pragma once
#include "App/Models/AuthTables/mdlSegment.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlSegment : fw::rest::Controller<cntrlSegment, mdlSegment> {
    static constexpr std::string_view pathWord = "segments";
};
