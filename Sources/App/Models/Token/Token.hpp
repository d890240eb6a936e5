#pragma once
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Schema.hpp"

#include <cstdint>

// How an access token came about; stored as its integer.
enum class SessionSource : std::int64_t {
    signup = 0,
    login = 1,
};

// Access tokens of users. The service creates the table and otherwise leaves it alone: nothing serves,
// issues or checks tokens, so the record type has no query and no route collection.
struct Token {
    static const fw::orm::TableDef& def();
    static fw::orm::Migration Create();
};
