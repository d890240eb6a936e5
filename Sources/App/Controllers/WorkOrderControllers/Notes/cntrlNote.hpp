/*
 * Serves mdlNote records through the shared REST controller under "notes".
 */
#pragma once
#include "App/Models/WorkOrderTables/Notes/mdlNote.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlNote : fw::rest::Controller<cntrlNote, mdlNote> {
    static constexpr std::string_view pathWord = "notes";
};
