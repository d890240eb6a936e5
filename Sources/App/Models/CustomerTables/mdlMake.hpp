#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Makes of the catalogue; every model belongs to one.
struct mdlMake : fw::orm::Model<mdlMake> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
