#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

// Customers of the business, with their contacts.
struct mdlCustomer : fw::orm::Model<mdlCustomer> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
