#pragma once
// Writing records: insert or update, delete, and one-off statements.

#include "Framework/Orm/Errors.hpp"
#include "Framework/Orm/Record.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace fw::orm {

enum class SaveKind { Inserted, Updated };

// Inserts a record without id, updates the row of a record with id. Sets the id (insert) and the timestamps
// on the record. Throws SaveError (Refused, Unreachable) when the write fails, NotFoundError when an update
// matches no row.
boost::asio::awaitable<SaveKind> save(Record& r);

// Deletes the record's row; throws SaveError (Refused, Unreachable).
boost::asio::awaitable<void> remove(const Record& r);

// Runs one parameterised statement (outside any model's standard operations, e.g. a targeted update) and
// gives the number of rows it affected; throws SaveError (Refused, Unreachable).
boost::asio::awaitable<std::int64_t> execute(std::string sql, std::vector<Value> params);

}  // namespace fw::orm
