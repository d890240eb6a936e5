#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// SMSC codes that items and inspection items may carry.
struct mdlSMSCCode : fw::orm::Model<mdlSMSCCode> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
