#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// One reference value of a specification item, typed by a value type.
struct mdlInspectionItemSpecItemValue : fw::orm::Model<mdlInspectionItemSpecItemValue> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
