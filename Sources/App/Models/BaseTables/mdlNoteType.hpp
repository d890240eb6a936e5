#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Record.hpp"

// Kinds of note.
struct mdlNoteType : fw::orm::Model<mdlNoteType> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
