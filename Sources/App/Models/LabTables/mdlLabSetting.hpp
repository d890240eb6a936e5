#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// The label-printing settings of a location: barcode delimiter, switches and a printer-language text.
struct mdlLabSetting : fw::orm::Model<mdlLabSetting> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Mod1();
    static fw::orm::Migration Mod2();
};
