#pragma once
#include "App/Models/WorkOrderTables/Notes/mdlNote.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlNote : fw::orm::Controller<cntrlNote, mdlNote> {
    static constexpr std::string_view pathWord = "notes";
};
