#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Contact details: a labelled value of a contact type, optionally of a contact.
struct mdlContactInfo : fw::orm::Model<mdlContactInfo> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Mod1();
};
