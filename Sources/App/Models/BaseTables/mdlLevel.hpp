#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// A plain lookup of levels: name, description, sort order, active flag.
struct mdlLevel : fw::orm::Model<mdlLevel> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
