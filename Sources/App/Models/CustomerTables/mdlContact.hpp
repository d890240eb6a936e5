/*
 * The table is created first; the two later migrations add the customer link and the description.
 */
#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// People at a customer.
struct mdlContact : fw::orm::Model<mdlContact> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
    static fw::orm::Migration makeParentCustomer();
    static fw::orm::Migration Mod1();
};
