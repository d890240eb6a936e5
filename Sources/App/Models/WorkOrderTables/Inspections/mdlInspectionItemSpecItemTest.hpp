#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// One numbered reading of a specification item.
struct mdlInspectionItemSpecItemTest : fw::orm::Model<mdlInspectionItemSpecItemTest> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
