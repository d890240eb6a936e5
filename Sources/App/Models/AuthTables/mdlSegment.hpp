#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// The kinds of work into which a work order is divided; seeded with the four kinds a work-order segment
// carries (inspections, oil samples, consumptions, parts).
struct mdlSegment : fw::orm::Model<mdlSegment> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Seed();
};
