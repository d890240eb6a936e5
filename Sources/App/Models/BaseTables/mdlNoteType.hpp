/*
 * Declares a lookup model: its table mapping and the migration creating it.
 */
#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Kinds of note.
struct mdlNoteType : fw::orm::Model<mdlNoteType> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
