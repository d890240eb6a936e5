#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Grades of a job site by usage and terrain; seeded with HEAVY, MEDIUM and LIGHT.
struct mdlJobSite : fw::orm::Model<mdlJobSite> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Seed();
};
