#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Viscosity grades that consumptions and fluid-viscosity links name. Not seeded.
struct mdlViscosity : fw::orm::Model<mdlViscosity> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Mod1();
};
