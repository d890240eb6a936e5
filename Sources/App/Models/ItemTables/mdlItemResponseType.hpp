#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// A response type permitted for an item, with a sort position.
struct mdlItemResponseType : fw::orm::Model<mdlItemResponseType> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Mod1();
};
