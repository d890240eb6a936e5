#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Pairs a user with a role. Nothing makes a pair unique: each row is a link of its own.
struct mdlXUserRole : fw::orm::Model<mdlXUserRole> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration FixRoleId();
};
