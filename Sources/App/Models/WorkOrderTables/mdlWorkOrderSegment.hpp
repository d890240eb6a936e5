#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// One kind of work done under a work order; parts, oil samples and consumptions hang below it.
struct mdlWorkOrderSegment : fw::orm::Model<mdlWorkOrderSegment> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Mod1();
};
