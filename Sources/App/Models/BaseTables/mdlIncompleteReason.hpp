#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Reasons why a work order was left incomplete.
struct mdlIncompleteReason : fw::orm::Model<mdlIncompleteReason> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
