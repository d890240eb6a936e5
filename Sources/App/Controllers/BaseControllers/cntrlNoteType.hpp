/*
 * Binds mdlNoteType to the generic REST controller, addressed as "notetypes".
 */
#pragma once
#include "App/Models/BaseTables/mdlNoteType.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlNoteType : fw::rest::Controller<cntrlNoteType, mdlNoteType> {
    static constexpr std::string_view pathWord = "notetypes";
};
