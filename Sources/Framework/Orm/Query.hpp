#pragma once
// Queries over one table with their eager loads.

#include "Framework/Orm/Errors.hpp"
#include "Framework/Orm/Record.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::orm {

struct Page {
    std::vector<Record> items;
    std::int64_t page = 1, per = 10, total = 0;
};

// Every failure below is a QueryError: Unreachable, QueryFailed, Unreadable (a NULL behind the id or a
// required member, a required or loaded parent that names no row) or, for paginate, PageOutOfRange.
struct Query {
    struct Filter {
        std::string_view column;
        Value value;
    };
    const TableDef* def = nullptr;
    const std::vector<Load>* loads = nullptr;  // nullptr: none
    std::vector<Filter> filters;               // equality, combined with AND; text holding a NUL equals nothing

    // Every matching row with the eager loads, in the database's order.
    boost::asio::awaitable<std::vector<Record>> all() const;
    // The first matching row (the database's order), or none.
    boost::asio::awaitable<std::optional<Record>> first() const;
    // One page (page >= 1, per >= 1) ordered by "id", with the count of all matching rows.
    boost::asio::awaitable<Page> paginate(std::int64_t page, std::int64_t per) const;

    // The same three answers as JSON, written straight from the database's rows and those of the eager
    // loads without building records, exactly as encodeRecords, encodeRecord and encodePage write the
    // records: the statements and the failures are those of all(), first() and paginate(), and a value
    // that cannot be written throws EncodeFailure.
    boost::asio::awaitable<std::string> allJson() const;
    boost::asio::awaitable<std::optional<std::string>> firstJson() const;
    boost::asio::awaitable<std::string> paginateJson(std::int64_t page, std::int64_t per) const;
};

// A query over the table with its declared eager loads, restricted to one id when one is given.
Query queryOf(const TableDef& def, std::optional<std::int64_t> id = std::nullopt);

}  // namespace fw::orm
