#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// The flows a work order can follow; a lookup that clients fill, with no seed rows.
struct mdlWorkOrderFlow : fw::orm::Model<mdlWorkOrderFlow> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
