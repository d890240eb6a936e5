#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// One measured quantity of a specification, judged by a comparison type and taken in a unit.
struct mdlSpecItem : fw::orm::Model<mdlSpecItem> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
