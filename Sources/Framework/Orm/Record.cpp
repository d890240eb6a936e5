/*
 * Keeps a record's values and loaded relations in vectors parallel to the table's properties, so
 * one property index addresses both. Members are looked up by name through the definition, which
 * must outlive the record.
 */
#include "Framework/Orm/Record.hpp"

#include <stdexcept>
#include <string>

namespace fw::orm {

Record::Record(const TableDef& d) : def(&d), values(d.props.size()), loaded(d.props.size()) {}

static std::size_t memberIndex(const TableDef& def, std::string_view member) {
    int i = def.indexOf(member);
    if (i < 0) throw std::logic_error("no member " + std::string(member) + " in " + std::string(def.record));
    return static_cast<std::size_t>(i);
}

const Value& Record::get(std::string_view member) const { return values[memberIndex(*def, member)]; }

void Record::set(std::string_view member, Value v) { values[memberIndex(*def, member)] = std::move(v); }

std::optional<std::int64_t> Record::id() const {
    const Value& v = values[static_cast<std::size_t>(def->idIndex)];
    // A record not yet inserted holds no integer here and gives nullopt, which makes save insert
    // it.
    if (auto p = std::get_if<std::int64_t>(&v)) return *p;
    return std::nullopt;
}

}  // namespace fw::orm
