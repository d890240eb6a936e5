#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Model.hpp"

#include <string>

// The people who work with the product. The password is stored as a bcrypt hash and never written in an
// answer; it is read from a body but left alone by an update that carries none.
struct mdlUser : fw::orm::Model<mdlUser> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();

    // The user query for a login token of two fields: the users whose "username" equals the first field
    // exactly (case and every character as stored), with the eager loads. The login route checks the
    // second field, the password, against them. List and delete use the standard ObjQuery.
    static fw::orm::Query ObjQueryForLogin(std::string username);
};
