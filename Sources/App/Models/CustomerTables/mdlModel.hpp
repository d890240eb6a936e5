#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Models of the catalogue, each of one product and one make.
struct mdlModel : fw::orm::Model<mdlModel> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
