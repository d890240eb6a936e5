#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// The kind of input an item or an inspection item is answered with: None, Radio Button List, Dropdown
// List and Freeform.
struct mdlInputType : fw::orm::Model<mdlInputType> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Seed();
};
