#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// One inspection carried out under a work-order segment at an inspection level.
struct mdlInspection : fw::orm::Model<mdlInspection> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Mod1();
};
