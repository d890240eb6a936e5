#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// The roles people hold in the business; thirteen fixed ones are seeded. Users are linked to roles through
// the user-role link, and a role lists the users so linked.
struct mdlRole : fw::orm::Model<mdlRole> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Seed();
};
