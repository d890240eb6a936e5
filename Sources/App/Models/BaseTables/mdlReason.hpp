#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Reasons a work order is raised for.
struct mdlReason : fw::orm::Model<mdlReason> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
