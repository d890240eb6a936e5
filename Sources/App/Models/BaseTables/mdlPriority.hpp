#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Work-order priorities, seeded from "Urgent" to "Low".
struct mdlPriority : fw::orm::Model<mdlPriority> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Seed();
};
