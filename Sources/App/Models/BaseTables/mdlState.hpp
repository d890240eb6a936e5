#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// The fifty states with their two-letter postal codes. The code's member and column are spelled "abreviation".
struct mdlState : fw::orm::Model<mdlState> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Seed();
};
