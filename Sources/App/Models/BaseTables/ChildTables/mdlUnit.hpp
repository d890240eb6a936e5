#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Units of measure, each of one data type. Not seeded: filled only by clients.
struct mdlUnit : fw::orm::Model<mdlUnit> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
