#pragma once
#include "Framework/Http/Http.hpp"
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Record.hpp"

#include <optional>
#include <string>

// The people who work with the product. The password is stored as a bcrypt hash and never written in an
// answer; it is read from a body but left alone by an update that carries none.
struct mdlUser : fw::orm::Model<mdlUser> {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();

    // The user query with the password that a login token carried: a token of one field names an id, and
    // on the login route a token of two fields names a user name (the query) and a password (`password`).
    struct LoginQuery {
        fw::orm::Query query;
        std::optional<std::string> password;
    };
    // Throws fw::orm::QueryError for a token that cannot be opened or has a shape the route does not take.
    static LoginQuery ObjQueryForLogin(const fw::http::Request& req);

    // List and delete: the same query without the password.
    static fw::orm::Query ObjQuery(const fw::http::Request& req) { return ObjQueryForLogin(req).query; }
};
