#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Work-order statuses, seeded from "Open" to "Deleted".
struct mdlStatus : fw::orm::Model<mdlStatus> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Seed();
};
