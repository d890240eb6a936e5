#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// A category of the lookup placed in one inspection, holding that inspection's checklist items.
struct mdlInspectionCategory : fw::orm::Model<mdlInspectionCategory> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
