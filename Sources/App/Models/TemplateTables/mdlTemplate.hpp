#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// An inspection outline and the level, product, make, model, customer or equipment it is meant for.
struct mdlTemplate : fw::orm::Model<mdlTemplate> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Mod1();
};
