/*
 * Binds mdlIncompleteReason to the generic REST controller, with "incompletereasons" as its path
 * word.
 */
#pragma once
#include "App/Models/BaseTables/mdlIncompleteReason.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlIncompleteReason : fw::rest::Controller<cntrlIncompleteReason, mdlIncompleteReason> {
    static constexpr std::string_view pathWord = "incompletereasons";
};
