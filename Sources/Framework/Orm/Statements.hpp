#pragma once
// What the record layer's own files share to build and run statements; models and controllers never need it.

#include "Framework/Db/Pg.hpp"
#include "Framework/Orm/Schema.hpp"

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace fw::orm::detail {

// Runs statements that read; a failure becomes a QueryError: Unreachable when the database cannot be
// reached, QueryFailed when it refuses.
boost::asio::awaitable<std::vector<pg::Result>> runQuery(std::vector<pg::Statement> stmts);
// Runs statements that write; a failure becomes a SaveError: Unreachable or Refused.
boost::asio::awaitable<std::vector<pg::Result>> runWrite(std::vector<pg::Statement> stmts);

// The statements whose text depends only on the table (and relation), so that it is built once per loop.
enum class Shape { SelectAll, SelectById, SelectParentsById, SelectChildrenOf, SelectSiblingsOf, Insert };

// The cached text of a statement of that shape for the table (and relation, for the loads), built by
// `make` the first time. The reference stays valid: entries are never removed.
const std::string* findStatement(Shape shape, const TableDef& def, const Property* relation);
const std::string& storeStatement(Shape shape, const TableDef& def, const Property* relation, std::string text);
template <class Make>
const std::string& statementText(Shape shape, const TableDef& def, const Property* relation, Make make) {
    if (const std::string* s = findStatement(shape, def, relation)) return *s;
    return storeStatement(shape, def, relation, make());
}

// "SELECT <columns> FROM <table>"
std::string selectFrom(const TableDef& def);

}  // namespace fw::orm::detail
