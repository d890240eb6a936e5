#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// A part issued for (and possibly returned from) the work on a work-order segment.
struct mdlWorkOrderPart : fw::orm::Model<mdlWorkOrderPart> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Mod1();
    static fw::orm::Migration Mod2();
};
