#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Classes of equipment; seeded with Prime and Attachment.
struct mdlEquipmentType : fw::orm::Model<mdlEquipmentType> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Seed();
};
