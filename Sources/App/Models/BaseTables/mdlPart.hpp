#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// The part catalogue. The table's "number" column has no property: it is never read or written here.
struct mdlPart : fw::orm::Model<mdlPart> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Mod1();
};
