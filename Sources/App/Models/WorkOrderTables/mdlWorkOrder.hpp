#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// One job of maintenance work, with its classifying links and the records that hang on it.
struct mdlWorkOrder : fw::orm::Model<mdlWorkOrder> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Mod1();
    static fw::orm::Migration Mod2();
};
