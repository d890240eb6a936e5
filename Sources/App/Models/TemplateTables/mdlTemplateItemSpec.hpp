#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// One entry under a template category: optionally an item and a specification, with a sort position.
struct mdlTemplateItemSpec : fw::orm::Model<mdlTemplateItemSpec> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
