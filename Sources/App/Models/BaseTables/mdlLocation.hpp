#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// A named place with a postal address, a state and optionally a unit.
struct mdlLocation : fw::orm::Model<mdlLocation> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Mod1();
};
