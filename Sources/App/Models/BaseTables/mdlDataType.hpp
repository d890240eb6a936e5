#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// The kinds of value the system distinguishes; each unit names one. Seeded with String, Integer, Decimal,
// Date Time and Boolean.
struct mdlDataType : fw::orm::Model<mdlDataType> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Seed();
};
