#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Organisational units to which users belong.
struct mdlDivision : fw::orm::Model<mdlDivision> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
