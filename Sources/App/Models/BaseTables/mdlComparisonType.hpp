#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// The ways a measured value is judged against a spec item, each with its rule in words.
struct mdlComparisonType : fw::orm::Model<mdlComparisonType> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Seed();
};
