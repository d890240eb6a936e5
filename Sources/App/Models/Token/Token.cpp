/*
 * Describes the token table and creates it; each row holds a unique text, a source number, a
 * creation time and an expiry that may be NULL.
 */
#include "App/Models/Token/Token.hpp"

#include "App/Models/AuthTables/mdlUser.hpp"

using namespace fw::orm;

const TableDef& Token::def() {
    static const TableDef d{"Token", "token",
                            {id(), parent("user", "userId", &mdlUser::def).notLoaded(),
                             text("value", "value", Required),
                             field("source", "source", Type::BigInt, Required), timestamp("expiresat", "expiresAt"),
                             field("createdat", "createdAt", Type::Timestamp, CreatedAt)}};
    return d;
}

// Unlike every other table: none of the common columns, three required ones and a unique token text.
Migration Token::Create() {
    using namespace ddl;
    // Token does not derive from Model, which gives the other records their ref(), so the address
    // of def is passed directly.
    return createMigration(&def,
                           {idColumn(), fk("userId", "user"), unique(notNull(col("value", Type::Text))),
                            notNull(col("source", Type::BigInt)), notNull(col("createdAt", Type::Timestamp)),
                            col("expiresAt", Type::Timestamp)});
}
