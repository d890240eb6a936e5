#pragma once
#include "App/Models/BaseTables/mdlNoteType.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlNoteType : fw::orm::Controller<cntrlNoteType, mdlNoteType> {
    static constexpr std::string_view pathWord = "notetypes";
};
