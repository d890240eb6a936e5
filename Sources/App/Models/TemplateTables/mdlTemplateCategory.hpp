#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// One category of a template, with a sort position; the template's item specifications hang on it.
struct mdlTemplateCategory : fw::orm::Model<mdlTemplateCategory> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
