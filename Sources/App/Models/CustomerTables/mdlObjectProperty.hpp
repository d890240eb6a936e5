#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Free-form labelled values, optionally of a piece of equipment.
struct mdlObjProperty : fw::orm::Model<mdlObjProperty> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
