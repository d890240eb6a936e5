#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// The retired pairing of a work order with a segment kind. The migration list creates the table and drops it
// again; no request reads or writes it.
struct mdlXWorkOrderSegment : fw::orm::Model<mdlXWorkOrderSegment> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Delete();
};
