#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// A quantity of a fluid of some viscosity used on a work-order segment.
struct mdlConsumption : fw::orm::Model<mdlConsumption> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Mod1();
};
