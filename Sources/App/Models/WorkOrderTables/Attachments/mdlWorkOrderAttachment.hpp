#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Attaches a piece of equipment to a work order. Nothing makes a pair unique: each row is a link of its own.
struct mdlWorkOrderAttachment : fw::orm::Model<mdlWorkOrderAttachment> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
