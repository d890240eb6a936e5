#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Kinds of contact detail (address, e-mail, phone, fax).
struct mdlContactType : fw::orm::Model<mdlContactType> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Seed();
};
