#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// A named grouping that items, templates and inspections refer to.
struct mdlCategory : fw::orm::Model<mdlCategory> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
