#include "Framework/Orm/Query.hpp"

#include "Framework/Orm/Codec.hpp"
#include "Framework/Orm/Loaded.hpp"
#include "Framework/Orm/Sql.hpp"
#include "Framework/Orm/JsonOut.hpp"
#include "Framework/Orm/Statements.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <stdexcept>
#include <unordered_map>

namespace fw::orm {

namespace asio = boost::asio;
using asio::awaitable;
using detail::Shape;
using detail::statementText;

namespace {

// Decodes row `row` of `r`, whose columns from `firstCol` on are def.selectList. Throws QueryError for a row
// that cannot be read (NULL behind the id, a required field or a required parent).
Record decodeRow(const TableDef& def, const pg::Result& r, int row, int firstCol) {
    Record rec(def);
    int c = firstCol;
    for (int pi : def.columnProps) {
        const Property& p = def.props[static_cast<std::size_t>(pi)];
        // Advances before the NULL test, so a skipped NULL still uses up its column and the
        // properties after it stay aligned with the select list.
        int col = c++;
        if (r.isNull(row, col)) {
            if (p.kind == Kind::Id || (p.flags & Required))
                throw QueryError(Failure::Unreadable, "a stored " + std::string(def.table) + " row cannot be read");
            // An optional NULL leaves the value as the Record constructor made it.
            continue;
        }
        rec.values[static_cast<std::size_t>(pi)] = codecOf(p.type).read(r, row, col);
    }
    return rec;
}

// Writes ids as a PostgreSQL array literal: 3 and 5 give {3,5}. The whole list travels as one
// parameter of = ANY($1), so the statement text is the same for any number of ids.
std::string idArray(const std::vector<std::int64_t>& ids) {
    std::string s = "{";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) s.push_back(',');
        s += std::to_string(ids[i]);
    }
    s.push_back('}');
    return s;
}

// The select list with a table alias before each column, needed in the siblings join, where both
// tables may have columns of the same name. It follows columnProps, as def.selectList does, so
// decoding by position works for either.
std::string aliasedSelectList(const TableDef& def, std::string_view alias) {
    std::string s;
    for (int pi : def.columnProps) {
        if (!s.empty()) s += ", ";
        s += std::string(alias) + "." + quoteIdent(def.props[static_cast<std::size_t>(pi)].column);
    }
    return s;
}

using detail::LoadedRelation;
using detail::LoadedRows;

// The rows of `res` (from `firstCol` on, def.selectList) as a level of records.
LoadedRows levelOf(const TableDef& def, pg::Result res, int firstCol) {
    // The level's rows stay empty here; the caller decides which result rows belong to it.
    LoadedRows level;
    level.def = &def;
    level.res = std::move(res);
    level.firstCol = firstCol;
    return level;
}

// Throws QueryError for a row of the level that cannot be read (NULL behind the id, a required field or a
// required parent), as decoding it into a record would.
void checkReadable(const LoadedRows& level) {
    const TableDef& def = *level.def;
    for (int pi : def.columnProps) {
        const Property& p = def.props[static_cast<std::size_t>(pi)];
        // Other columns may be NULL, so just the id and the required ones are scanned.
        if (p.kind != Kind::Id && !(p.flags & Required)) continue;
        int col = level.column(pi);
        for (int row : level.rows)
            if (level.res.isNull(row, col))
                throw QueryError(Failure::Unreadable, "a stored " + std::string(def.table) + " row cannot be read");
    }
}

// Runs the eager loads `loads` on the records of `level`: every load of one level in one batch, then the
// nested loads of each, one batch per load that has them.
awaitable<void> fetchLoads(LoadedRows& level, const std::vector<Load>& loads) {
    if (level.rows.empty() || loads.empty()) co_return;
    const TableDef& def = *level.def;
    std::vector<pg::Statement> stmts;
    std::vector<std::int64_t> ownIds;
    ownIds.reserve(level.rows.size());
    for (int row : level.rows) ownIds.push_back(level.id(row));
    level.relations.resize(loads.size());
    level.relationOf.assign(def.props.size(), nullptr);
    for (std::size_t li = 0; li < loads.size(); ++li) {
        const Load& l = loads[li];
        int pi = def.indexOf(l.member);
        if (pi < 0) throw std::logic_error("eager load of unknown member " + std::string(l.member));
        const Property& p = def.props[static_cast<std::size_t>(pi)];
        LoadedRelation& rel = level.relations[li];
        rel.prop = pi;
        level.relationOf[static_cast<std::size_t>(pi)] = &rel;
        switch (p.kind) {
            case Kind::Parent:
            case Kind::OptionalParent: {
                std::vector<std::int64_t> ids;
                int col = level.column(pi);
                for (int row : level.rows)
                    if (!level.res.isNull(row, col)) ids.push_back(level.res.int64(row, col));
                std::sort(ids.begin(), ids.end());
                ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
                if (ids.empty()) break;  // nothing to fetch
                const TableDef& t = p.target();
                const std::string& sql = statementText(Shape::SelectParentsById, t, nullptr,
                                                       [&] { return detail::selectFrom(t) + " WHERE \"id\" = ANY($1)"; });
                stmts.push_back({sql, {idArray(ids)}});
                rel.fetched = true;
                break;
            }
            case Kind::Children:
            case Kind::OptionalChild: {
                const TableDef& t = p.target();
                const std::string& sql = statementText(Shape::SelectChildrenOf, t, &p, [&] {
                    return "SELECT " + quoteIdent(p.column) + ", " + t.selectList + " FROM " + quoteIdent(t.table) +
                           " WHERE " + quoteIdent(p.column) + " = ANY($1)";
                });
                stmts.push_back({sql, {idArray(ownIds)}});
                rel.fetched = true;
                break;
            }
            case Kind::Siblings: {
                const TableDef& far = p.target();
                const TableDef& link = p.through();
                // The far rows are first narrowed to those that the owners' links name, read by primary
                // key, and only those are joined. As a plain join of the whole far table, the planner
                // expects as many link rows per owner as the average owner has, and once that guess is
                // large it hashes the whole far table on every load, a cost that grows with the far table
                // however few links the owners have. Reaching each far row on its own by key instead costs
                // one index probe per link row, which a page of owners pays even when the tables are small.
                const std::string& sql = statementText(Shape::SelectSiblingsOf, far, &p, [&] {
                    const std::string near = quoteIdent(p.column), farLink = quoteIdent(p.farColumn);
                    return "SELECT l." + near + ", " + aliasedSelectList(far, "t") + " FROM " + quoteIdent(link.table) +
                           " l JOIN (" + detail::selectFrom(far) + " WHERE \"id\" = ANY(ARRAY(SELECT " + farLink +
                           " FROM " + quoteIdent(link.table) + " WHERE " + near + " = ANY($1)))) t ON t.\"id\" = l." +
                           farLink + " WHERE l." + near + " = ANY($1)";
                });
                stmts.push_back({sql, {idArray(ownIds)}});
                rel.fetched = true;
                break;
            }
            default: throw std::logic_error("eager load of a member that is no relation: " + std::string(l.member));
        }
    }
    std::vector<pg::Result> results;
    if (!stmts.empty()) results = co_await detail::runQuery(std::move(stmts));
    std::size_t ri = 0;
    for (std::size_t li = 0; li < loads.size(); ++li) {
        LoadedRelation& rel = level.relations[li];
        if (!rel.fetched) continue;
        const Property& p = def.props[static_cast<std::size_t>(rel.prop)];
        const bool parent = p.isParent();
        rel.rows = levelOf(p.target(), std::move(results[ri++]), parent ? 0 : 1);
        LoadedRows& got = rel.rows;
        int n = got.res.rows();
        got.rows.reserve(static_cast<std::size_t>(n));
        // Children or siblings: column 0 is the id of the record they belong to.
        for (int row = 0; row < n; ++row)
            if (parent || !got.res.isNull(row, 0)) got.rows.push_back(row);
        checkReadable(got);
        if (!loads[li].nested.empty()) co_await fetchLoads(got, loads[li].nested);
        rel.index.reserve(got.rows.size());
        if (parent) {
            for (int row : got.rows) rel.index.emplace_back(got.id(row), row);
            std::sort(rel.index.begin(), rel.index.end());
            int col = level.column(rel.prop);
            for (int row : level.rows)
                if (!level.res.isNull(row, col) && rel.parentRow(level.res.int64(row, col)) < 0)
                    throw QueryError(Failure::Unreadable, "a " + std::string(def.table) + " row names a missing " +
                                                              std::string(got.def->table) + " row");
        } else {
            for (int row : got.rows) rel.index.emplace_back(got.res.int64(row, 0), row);
            std::stable_sort(rel.index.begin(), rel.index.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        }
    }
}

// The query's own rows (at most `limit`) with their eager loads.
awaitable<LoadedRows> load(const TableDef& def, pg::Result res, int limit, const std::vector<Load>* loads) {
    LoadedRows top = levelOf(def, std::move(res), 0);
    // Rows past the limit stay in the result but join no level, so no loads are run for them.
    int n = std::min(top.res.rows(), limit);
    top.rows.reserve(static_cast<std::size_t>(n));
    for (int row = 0; row < n; ++row) top.rows.push_back(row);
    // Runs before fetchLoads for the same reason as in the nested levels: the ids are read there
    // untested.
    checkReadable(top);
    if (loads) co_await fetchLoads(top, *loads);
    co_return top;
}

// The record of a row, with the relations that were loaded for it.
Record recordOf(const LoadedRows& level, int row) {
    // Recurses through the relations, depth first. A parent shared by several rows is decoded
    // again for each, so every record owns its own copy.
    Record rec = decodeRow(*level.def, level.res, row, level.firstCol);
    for (const LoadedRelation& rel : level.relations) {
        auto& slot = rec.loaded[static_cast<std::size_t>(rel.prop)];
        // Marks the relation as loaded even when nothing follows, which tells an empty relation
        // from one the query did not ask for.
        slot.emplace();
        if (!rel.fetched) continue;
        const Property& p = level.def->props[static_cast<std::size_t>(rel.prop)];
        if (p.isParent()) {
            // An unset optional parent holds no integer, so its list stays empty.
            if (auto v = std::get_if<std::int64_t>(&rec.values[static_cast<std::size_t>(rel.prop)]))
                slot->push_back(recordOf(rel.rows, rel.parentRow(*v)));
        } else if (p.kind == Kind::OptionalChild) {
            // The id can be dereferenced because decodeRow throws on a NULL id.
            int child = rel.optionalChildRow(*rec.id());
            if (child >= 0) slot->push_back(recordOf(rel.rows, child));
        } else {
            for (const auto& [owner, r] : rel.rowsOf(*rec.id())) slot->push_back(recordOf(rel.rows, r));
        }
    }
    return rec;
}

std::vector<Record> recordsOf(const LoadedRows& level) {
    std::vector<Record> recs;
    recs.reserve(level.rows.size());
    for (int row : level.rows) recs.push_back(recordOf(level, row));
    return recs;
}

// The size of the last answer of that kind for that table (per loop thread), so that the next one is
// written into a buffer of about the right size instead of growing through every power of two.
enum class Answer { List, One, Page };
std::size_t& answerSize(const TableDef& def, Answer kind) {
    // A table's first use creates three zeros, one for each Answer in the order of the enum; a new
    // kind needs a larger array.
    thread_local std::unordered_map<const TableDef*, std::array<std::size_t, 3>> sizes;
    return sizes[&def][static_cast<std::size_t>(kind)];
}

// Adds an eighth and 128 bytes to the last size, so answers may grow a little without
// reallocating: 8000 reserves 9128, and a first answer with size 0 reserves 128.
std::string answerBuffer(std::size_t lastSize) {
    std::string out;
    out.reserve(lastSize + lastSize / 8 + 128);
    return out;
}

// Whether the value is text holding a NUL: PostgreSQL text cannot hold one, so no stored value equals it,
// and it could not travel as a parameter either.
bool isTextWithNul(const Value& v) {
    const auto* s = std::get_if<std::string>(&v);
    return s && s->find('\0') != std::string::npos;
}

void appendWhere(std::string& sql, const Query& q, std::vector<std::optional<std::string>>& params) {
    for (std::size_t i = 0; i < q.filters.size(); ++i) {
        const auto& f = q.filters[i];
        sql += i == 0 ? " WHERE " : " AND ";
        // A filter value may be a client's text. The query still runs, so that it fails or answers no rows
        // exactly as it does for any other value that matches nothing.
        if (isTextWithNul(f.value)) {
            sql += "FALSE";
            continue;
        }
        sql += quoteIdent(f.column);
        params.push_back(bindParam(f.value));
        sql += " = $" + std::to_string(params.size());
    }
}

pg::Statement listStatement(const Query& q) {
    std::vector<std::optional<std::string>> params;
    std::string sql;
    // The unfiltered text depends on the table alone and can go through statementText; with
    // filters it varies with their columns and is built each time.
    if (q.filters.empty()) {
        sql = statementText(Shape::SelectAll, *q.def, nullptr, [&] { return detail::selectFrom(*q.def); });
    } else {
        sql = detail::selectFrom(*q.def);
        appendWhere(sql, q, params);
    }
    return pg::Statement{std::move(sql), std::move(params)};
}

pg::Statement firstStatement(const Query& q) {
    // A read by id matches at most one row; other filters take the database's first.
    std::vector<std::optional<std::string>> params;
    std::string sql;
    // Matches the filter that queryOf adds for an id. A second filter, or one on another column,
    // takes the general path.
    if (q.filters.size() == 1 && q.filters[0].column == "id") {
        // The read by key token: one statement text per table.
        sql = statementText(Shape::SelectById, *q.def, nullptr,
                            [&] { return detail::selectFrom(*q.def) + " WHERE \"id\" = $1 LIMIT 1"; });
        params.push_back(bindParam(q.filters[0].value, Type::BigInt));
    } else {
        sql = detail::selectFrom(*q.def);
        appendWhere(sql, q, params);
        sql += " LIMIT 1";
    }
    return pg::Statement{std::move(sql), std::move(params)};
}

}  // namespace

// The query points at the definition and its load list without owning them, so the definition must
// outlive it. A table with no declared loads gets nullptr, which load takes as nothing to fetch.
Query queryOf(const TableDef& def, std::optional<std::int64_t> id) {
    Query q{&def, def.loads.empty() ? nullptr : &def.loads, {}};
    if (id) q.filters.push_back({"id", *id});
    return q;
}

// Reads def and loads through this after suspending, so the Query must stay alive until the
// awaitable finishes; the same goes for the other members below. INT_MAX means no row limit.
awaitable<std::vector<Record>> Query::all() const {
    auto select = pg::batchOf(listStatement(*this));
    auto results = co_await detail::runQuery(std::move(select));
    co_return recordsOf(co_await load(*def, std::move(results.at(0)), INT_MAX, loads));
}

awaitable<std::optional<Record>> Query::first() const {
    auto select = pg::batchOf(firstStatement(*this));
    auto results = co_await detail::runQuery(std::move(select));
    LoadedRows rows = co_await load(*def, std::move(results.at(0)), 1, loads);
    // Tested after load, which returns an empty level for an empty result.
    if (rows.rows.empty()) co_return std::nullopt;
    co_return recordOf(rows, rows.rows.front());
}

awaitable<std::string> Query::allJson() const {
    auto select = pg::batchOf(listStatement(*this));
    auto results = co_await detail::runQuery(std::move(select));
    LoadedRows rows = co_await load(*def, std::move(results.at(0)), INT_MAX, loads);
    // Taken after the last co_await, so the reference belongs to the thread that writes the new
    // size back below.
    std::size_t& size = answerSize(*def, Answer::List);
    std::string out = answerBuffer(size);
    detail::writeRowsJson(out, rows);
    size = out.size();
    co_return out;
}

awaitable<std::optional<std::string>> Query::firstJson() const {
    auto select = pg::batchOf(firstStatement(*this));
    auto results = co_await detail::runQuery(std::move(select));
    LoadedRows rows = co_await load(*def, std::move(results.at(0)), 1, loads);
    if (rows.rows.empty()) co_return std::nullopt;
    std::size_t& size = answerSize(*def, Answer::One);
    std::string out = answerBuffer(size);
    detail::writeRowJson(out, rows, rows.rows.front());
    size = out.size();
    co_return out;
}

namespace {
// The count of the query's rows and the rows of one page, in one batch.
std::vector<pg::Statement> pageStatements(const Query& q, std::int64_t page, std::int64_t per) {
    // Multiplied in 128 bits, since the product can exceed 64. Page 3 of 10 gives offset 20; page
    // 2^62 + 1 of 4 gives 2^64, which would wrap to 0 in 64 bits and quietly return the first
    // page, but here throws PageOutOfRange.
    __int128 offset = static_cast<__int128>(page - 1) * per;
    if (offset > INT64_MAX) throw QueryError(Failure::PageOutOfRange, "page out of range");
    std::vector<std::optional<std::string>> params;
    std::string where;
    appendWhere(where, q, params);
    std::string countSql = "SELECT COUNT(*) FROM " + quoteIdent(q.def->table) + where;
    // The page statement needs two values more than the count, so it gets its own copy. With one
    // filter the limit is $2 and the offset $3, while the count statement refers to $1 alone.
    auto pageParams = params;
    pageParams.push_back(std::to_string(per));
    pageParams.push_back(std::to_string(static_cast<std::int64_t>(offset)));
    // Without a fixed order the database could repeat or skip rows from one page to the next.
    std::string pageSql = detail::selectFrom(*q.def) + where + " ORDER BY \"id\" LIMIT $" +
                          std::to_string(params.size() + 1) + " OFFSET $" + std::to_string(params.size() + 2);
    return pg::batchOf(pg::Statement{countSql, params}, pg::Statement{pageSql, pageParams});
}
}  // namespace

awaitable<Page> Query::paginate(std::int64_t page, std::int64_t per) const {
    auto results = co_await detail::runQuery(pageStatements(*this, page, per));
    Page out;
    out.page = page;
    out.per = per;
    // The count statement comes first in the batch and yields one row even when nothing matches,
    // so a page past the end has no items but the true total.
    out.total = results.at(0).int64(0, 0);
    out.items = recordsOf(co_await load(*def, std::move(results.at(1)), INT_MAX, loads));
    co_return out;
}

awaitable<std::string> Query::paginateJson(std::int64_t page, std::int64_t per) const {
    auto results = co_await detail::runQuery(pageStatements(*this, page, per));
    std::int64_t total = results.at(0).int64(0, 0);
    LoadedRows rows = co_await load(*def, std::move(results.at(1)), INT_MAX, loads);
    std::size_t& size = answerSize(*def, Answer::Page);
    std::string out = answerBuffer(size);
    // The rows become the value of items, and writePageMetadata appends the rest of the object
    // after them.
    out += "{\"items\":";
    detail::writeRowsJson(out, rows);
    detail::writePageMetadata(out, page, per, total);
    size = out.size();
    co_return out;
}

}  // namespace fw::orm
