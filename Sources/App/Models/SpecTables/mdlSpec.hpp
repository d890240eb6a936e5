#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// A specification of an item: the measured quantities and how many tests to take.
struct mdlSpec : fw::orm::Model<mdlSpec> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
