#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// The kinds of answer an inspection item can be given, each classed under a repair type. Not seeded.
struct mdlResponseType : fw::orm::Model<mdlResponseType> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Mod1();
};
