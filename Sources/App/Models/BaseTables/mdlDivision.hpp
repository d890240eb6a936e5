#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Record.hpp"

// Organisational units to which users belong.
struct mdlDivision : fw::orm::Model<mdlDivision> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
