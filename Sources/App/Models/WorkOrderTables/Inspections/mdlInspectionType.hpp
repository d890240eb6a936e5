#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Kinds of inspection, each graded into inspection levels.
struct mdlInspectionType : fw::orm::Model<mdlInspectionType> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
