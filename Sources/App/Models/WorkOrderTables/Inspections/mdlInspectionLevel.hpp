#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// A grade within an inspection type, at which inspections are carried out and templates are meant.
struct mdlInspectionLevel : fw::orm::Model<mdlInspectionLevel> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
