#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Pieces of equipment that the business services, optionally owned by a customer and hung under a parent piece.
struct mdlEquipment : fw::orm::Model<mdlEquipment> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration AddParent();
    static fw::orm::Migration Mod1();
};
