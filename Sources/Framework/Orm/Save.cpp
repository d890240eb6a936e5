/*
 * Writes records by building one parameterised statement from the table definition and awaiting
 * runWrite. Whether the record has an id decides between insert and update, and both builders put
 * the timestamps on the record itself before the statement is sent. Delete and execute take the
 * same route without touching a record's values.
 */
#include "Framework/Orm/Save.hpp"

#include "Framework/Orm/Codec.hpp"
#include "Framework/Orm/Sql.hpp"
#include "Framework/Orm/Statements.hpp"

namespace fw::orm {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

// Every insert of a table names the same columns: all but "id", in declaration order.
const std::string& insertText(const TableDef& def) {
    // The columns and their order must match the parameters insertStatement pushes, which is why
    // both walk columnProps and skip the id. Three columns give VALUES ($1, $2, $3).
    return detail::statementText(detail::Shape::Insert, def, nullptr, [&] {
        std::string cols, vals;
        int n = 0;
        for (int pi : def.columnProps) {
            const Property& p = def.props[static_cast<std::size_t>(pi)];
            if (p.kind == Kind::Id) continue;
            if (n) {
                cols += ", ";
                vals += ", ";
            }
            cols += quoteIdent(p.column);
            vals += "$" + std::to_string(++n);
        }
        return "INSERT INTO " + quoteIdent(def.table) + " (" + cols + ") VALUES (" + vals + ") RETURNING \"id\"";
    });
}

// The insert of a record without id: both timestamps are now, whatever the record held.
pg::Statement insertStatement(Record& r, Timestamp now) {
    const TableDef& def = *r.def;
    std::vector<std::optional<std::string>> params;
    params.reserve(def.columnProps.size());
    for (int pi : def.columnProps) {
        const Property& p = def.props[static_cast<std::size_t>(pi)];
        if (p.kind == Kind::Id) continue;
        Value& v = r.values[static_cast<std::size_t>(pi)];
        // Stored in the record too, so after the save it holds the time that was written.
        if (p.flags & (CreatedAt | UpdatedAt)) v = now;
        params.push_back(bindParam(v, p.type));
    }
    return pg::Statement{insertText(def), std::move(params)};
}

// The update of the row of a record with id: every column, except that an unset optional parent, creation
// time or keep-on-update field leaves the stored value alone; the update time is now.
pg::Statement updateStatement(Record& r, Timestamp now) {
    // The text depends on which values are unset, so it is built anew for each update.
    const TableDef& def = *r.def;
    std::vector<std::optional<std::string>> params;
    std::string sets;
    for (int pi : def.columnProps) {
        const Property& p = def.props[static_cast<std::size_t>(pi)];
        if (p.kind == Kind::Id) continue;
        Value& v = r.values[static_cast<std::size_t>(pi)];
        if (p.flags & UpdatedAt) v = now;
        bool keep = ((p.flags & (CreatedAt | KeepOnUpdate)) || p.kind == Kind::OptionalParent) && isNull(v);
        if (keep) continue;
        if (!sets.empty()) sets += ", ";
        // Pushed before its number is taken, so skipped columns leave no gap: with a and c set and
        // b kept, a is $1, c is $2 and the id is $3.
        params.push_back(bindParam(v, p.type));
        sets += quoteIdent(p.column) + " = $" + std::to_string(params.size());
    }
    params.push_back(std::to_string(*r.id()));
    return pg::Statement{"UPDATE " + quoteIdent(def.table) + " SET " + sets + " WHERE \"id\" = $" + std::to_string(params.size()),
                         std::move(params)};
}

}  // namespace

awaitable<SaveKind> save(Record& r) {
    Timestamp now = Timestamp::now();
    // Decided before the write, since an insert fills in the id afterwards.
    bool update = r.id().has_value();
    auto statement = update ? updateStatement(r, now) : insertStatement(r, now);
    auto write = pg::batchOf(std::move(statement));
    auto results = co_await detail::runWrite(std::move(write));
    if (!update) {
        // The insert's RETURNING clause gives the new id as its single column.
        r.values[static_cast<std::size_t>(r.def->idIndex)] = results.at(0).int64(0, 0);
        co_return SaveKind::Inserted;
    }
    // The update ran without error but its WHERE clause matched nothing.
    if (results.at(0).affectedRows() == 0) throw NotFoundError("no row with that id");
    co_return SaveKind::Updated;
}

awaitable<void> remove(const Record& r) {
    auto id = r.id();
    if (!id) throw SaveError("record has no id");
    auto deleteById =
        pg::batchOf(pg::Statement{"DELETE FROM " + quoteIdent(r.def->table) + " WHERE \"id\" = $1", {std::to_string(*id)}});
    // The affected count is not examined, so deleting a row that is already gone is no error.
    auto deleted = co_await detail::runWrite(std::move(deleteById));
}

awaitable<std::int64_t> execute(std::string sql, std::vector<Value> params) {
    std::vector<std::optional<std::string>> bound;
    bound.reserve(params.size());
    // The first value binds to $1, the second to $2 and so on; the caller's SQL must number its
    // placeholders to match.
    for (auto& v : params) bound.push_back(bindParam(v));
    auto statement = pg::batchOf(pg::Statement{std::move(sql), std::move(bound)});
    auto results = co_await detail::runWrite(std::move(statement));
    co_return results.at(0).affectedRows();
}

}  // namespace fw::orm
