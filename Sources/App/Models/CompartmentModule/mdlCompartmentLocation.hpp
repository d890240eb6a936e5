#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Compartment locations: a stand-alone list of coded names, not tied to compartments.
struct mdlCompartmentLocation : fw::orm::Model<mdlCompartmentLocation> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
