#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// A reference value of a specification item, as text, classified by a value type.
struct mdlSpecItemValue : fw::orm::Model<mdlSpecItemValue> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Mod1();
    static fw::orm::Migration Mod2();
};
