#pragma once
// Record: one row of a table, with whatever relations the query that read it loaded.

#include "Framework/Orm/Schema.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace fw::orm {

struct Record {
    const TableDef* def = nullptr;
    std::vector<Value> values;  // one per property; used by properties that have a column
    // One per property; set for a relation the query loaded. A loaded parent holds 0 (unset optional
    // parent) or 1 record, an optional child 0 or 1, children and siblings any number.
    std::vector<std::optional<std::vector<Record>>> loaded;

    Record() = default;
    explicit Record(const TableDef& d);

    // By JSON member; throws std::logic_error for a member the table does not have.
    const Value& get(std::string_view member) const;
    void set(std::string_view member, Value v);
    std::optional<std::int64_t> id() const;
};

}  // namespace fw::orm
