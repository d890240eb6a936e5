#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Something to be measured for an inspection item, with its number of tests.
struct mdlInspectionItemSpec : fw::orm::Model<mdlInspectionItemSpec> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
