#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// One answer that an inspection item offers, possibly marked as selected.
struct mdlInspectionItemResponse : fw::orm::Model<mdlInspectionItemResponse> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
