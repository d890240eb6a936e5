/*
 * Serves mdlReason records through the shared REST controller under "reasons".
 */
#pragma once
#include "App/Models/BaseTables/mdlReason.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlReason : fw::rest::Controller<cntrlReason, mdlReason> {
    static constexpr std::string_view pathWord = "reasons";
};
