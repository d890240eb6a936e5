#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// One line of an inspection's checklist, answered with its input type.
struct mdlInspectionItem : fw::orm::Model<mdlInspectionItem> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Mod1();
    static fw::orm::Migration Mod2();
};
