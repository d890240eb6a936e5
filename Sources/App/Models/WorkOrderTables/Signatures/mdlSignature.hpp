#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// A signature given on a work order: a name, a type text and the signature's bytes.
struct mdlSignature : fw::orm::Model<mdlSignature> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration Mode1();
};
