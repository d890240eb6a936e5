#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// The kinds of value that spec item values carry: Base, Max, Min and Variance.
struct mdlValueType : fw::orm::Model<mdlValueType> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Seed();
};
