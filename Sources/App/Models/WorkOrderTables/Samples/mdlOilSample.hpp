#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// An oil sample taken during the work on a work-order segment; its unit, job site, fluid and level are free text.
struct mdlOilSample : fw::orm::Model<mdlOilSample> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Mod1();
    static fw::orm::Migration Mod2();
};
