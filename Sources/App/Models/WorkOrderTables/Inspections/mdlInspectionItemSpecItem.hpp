#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// One measured quantity of an inspection item specification, with its comparison type and unit.
struct mdlInspectionItemSpecItem : fw::orm::Model<mdlInspectionItemSpecItem> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
