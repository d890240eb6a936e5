#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Fuels that a work order can name. Not seeded.
struct mdlFuel : fw::orm::Model<mdlFuel> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
