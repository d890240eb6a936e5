#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Classes of repair, each with a display colour; response types are classed under them.
struct mdlRepairType : fw::orm::Model<mdlRepairType> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Seed();
};
