#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Compartments: a stand-alone list of coded names.
struct mdlCompartment : fw::orm::Model<mdlCompartment> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
