#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Kinds of signer whose signature a work order collects, each marked required or not.
struct mdlSignatureType : fw::orm::Model<mdlSignatureType> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Mod1();
    static fw::orm::Migration Seed();
};
