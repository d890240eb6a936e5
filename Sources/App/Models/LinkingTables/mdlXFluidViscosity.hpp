#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Pairs a fluid with a viscosity grade under a sort number. The same pair may stand in several rows.
struct mdlXFluidViscosity : fw::orm::Model<mdlXFluidViscosity> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Mod1();
};
