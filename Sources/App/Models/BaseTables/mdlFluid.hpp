#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Fluids that consumptions and fluid-viscosity links name. Not seeded.
struct mdlFluid : fw::orm::Model<mdlFluid> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
