#include "Framework/Orm/Query.hpp"

#include "Framework/Orm/Codec.hpp"
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/RecordJson.hpp"
#include "Framework/Orm/Statements.hpp"

#include <algorithm>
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
        int col = c++;
        if (r.isNull(row, col)) {
            if (p.kind == Kind::Id || (p.flags & Required))
                throw QueryError(Failure::Unreadable, "a stored " + std::string(def.table) + " row cannot be read");
            continue;
        }
        rec.values[static_cast<std::size_t>(pi)] = codecOf(p.type).read(r, row, col);
    }
    return rec;
}

std::string idArray(const std::vector<std::int64_t>& ids) {
    std::string s = "{";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) s.push_back(',');
        s += std::to_string(ids[i]);
    }
    s.push_back('}');
    return s;
}

std::string aliasedSelectList(const TableDef& def, std::string_view alias) {
    std::string s;
    for (int pi : def.columnProps) {
        if (!s.empty()) s += ", ";
        s += std::string(alias) + "." + quoteIdent(def.props[static_cast<std::size_t>(pi)].column);
    }
    return s;
}

std::vector<Record*> pointersTo(std::vector<Record>& recs) {
    std::vector<Record*> out;
    out.reserve(recs.size());
    for (auto& r : recs) out.push_back(&r);
    return out;
}

// Runs the eager loads `loads` on the records `recs` of table `def`: every load of one level in one batch,
// then the nested loads of each.
awaitable<void> runLoads(const TableDef& def, std::vector<Record*>& recs, const std::vector<Load>& loads) {
    if (recs.empty() || loads.empty()) co_return;
    struct Plan {
        const Load* load;
        const Property* prop;
        int propIndex;
        bool skipped = false;  // nothing to fetch (every optional link NULL)
    };
    std::vector<Plan> plans;
    std::vector<pg::Statement> stmts;
    std::vector<std::int64_t> ownIds;
    for (auto* r : recs)
        if (auto id = r->id()) ownIds.push_back(*id);
    for (const Load& l : loads) {
        int pi = def.indexOf(l.member);
        if (pi < 0) throw std::logic_error("eager load of unknown member " + std::string(l.member));
        const Property& p = def.props[static_cast<std::size_t>(pi)];
        Plan plan{&l, &p, pi};
        switch (p.kind) {
            case Kind::Parent:
            case Kind::OptionalParent: {
                std::vector<std::int64_t> ids;
                for (auto* r : recs)
                    if (auto v = std::get_if<std::int64_t>(&r->values[static_cast<std::size_t>(pi)])) ids.push_back(*v);
                std::sort(ids.begin(), ids.end());
                ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
                if (ids.empty()) {
                    plan.skipped = true;
                    break;
                }
                const TableDef& t = p.target();
                const std::string& sql = statementText(Shape::SelectParentsById, t, nullptr,
                                                       [&] { return detail::selectFrom(t) + " WHERE \"id\" = ANY($1)"; });
                stmts.push_back({sql, {idArray(ids)}});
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
                break;
            }
            case Kind::Siblings: {
                const TableDef& far = p.target();
                const TableDef& link = p.through();
                const std::string& sql = statementText(Shape::SelectSiblingsOf, far, &p, [&] {
                    return "SELECT l." + quoteIdent(p.column) + ", " + aliasedSelectList(far, "t") + " FROM " +
                           quoteIdent(link.table) + " l JOIN " + quoteIdent(far.table) + " t ON t.\"id\" = l." +
                           quoteIdent(p.farColumn) + " WHERE l." + quoteIdent(p.column) + " = ANY($1)";
                });
                stmts.push_back({sql, {idArray(ownIds)}});
                break;
            }
            default: throw std::logic_error("eager load of a member that is no relation: " + std::string(l.member));
        }
        plans.push_back(plan);
    }
    std::vector<pg::Result> results;
    if (!stmts.empty()) results = co_await detail::runQuery(std::move(stmts));
    std::size_t ri = 0;
    for (auto& plan : plans) {
        const Property& p = *plan.prop;
        std::size_t pi = static_cast<std::size_t>(plan.propIndex);
        const TableDef& t = p.target();
        if (plan.skipped) {
            for (auto* r : recs) r->loaded[pi].emplace();
            continue;
        }
        const pg::Result& res = results[ri++];
        if (p.isParent()) {
            std::vector<Record> parents;
            parents.reserve(static_cast<std::size_t>(res.rows()));
            for (int row = 0; row < res.rows(); ++row) parents.push_back(decodeRow(t, res, row, 0));
            if (!plan.load->nested.empty()) {
                auto ptrs = pointersTo(parents);
                co_await runLoads(t, ptrs, plan.load->nested);
            }
            std::unordered_map<std::int64_t, const Record*> byId;
            for (auto& x : parents) byId.emplace(*x.id(), &x);
            for (auto* r : recs) {
                auto& slot = r->loaded[pi];
                slot.emplace();
                auto v = std::get_if<std::int64_t>(&r->values[pi]);
                if (!v) continue;  // unset optional parent
                auto it = byId.find(*v);
                if (it == byId.end())
                    throw QueryError(Failure::Unreadable, "a " + std::string(def.table) + " row names a missing " +
                                                              std::string(t.table) + " row");
                slot->push_back(*it->second);
            }
        } else {
            // Children, an optional child or siblings: column 0 is the id of the record they belong to.
            std::vector<std::pair<std::int64_t, Record>> rows;
            rows.reserve(static_cast<std::size_t>(res.rows()));
            for (int row = 0; row < res.rows(); ++row) {
                if (res.isNull(row, 0)) continue;
                rows.emplace_back(res.int64(row, 0), decodeRow(t, res, row, 1));
            }
            if (!plan.load->nested.empty()) {
                std::vector<Record*> ptrs;
                for (auto& x : rows) ptrs.push_back(&x.second);
                co_await runLoads(t, ptrs, plan.load->nested);
            }
            std::unordered_map<std::int64_t, std::vector<Record*>> byOwner;
            for (auto* r : recs) {
                r->loaded[pi].emplace();
                if (auto id = r->id()) byOwner[*id].push_back(r);
            }
            for (auto& [owner, rec] : rows) {
                auto it = byOwner.find(owner);
                if (it == byOwner.end()) continue;
                for (auto* r : it->second) {
                    auto& list = *r->loaded[pi];
                    if (p.kind != Kind::OptionalChild) {
                        list.push_back(rec);
                    } else if (list.empty()) {
                        list.push_back(rec);
                    } else if (*rec.id() < *list.front().id()) {
                        // Several rows name the record: the one with the lowest id is its optional child, whatever
                        // order the database returned them in.
                        list.front() = rec;
                    }
                }
            }
        }
    }
}

void appendWhere(std::string& sql, const Query& q, std::vector<std::optional<std::string>>& params) {
    for (std::size_t i = 0; i < q.filters.size(); ++i) {
        const auto& f = q.filters[i];
        sql += i == 0 ? " WHERE " : " AND ";
        sql += quoteIdent(f.column);
        params.push_back(bindParam(f.value));
        sql += " = $" + std::to_string(params.size());
    }
}

// Records of the rows of `res` (at most `limit`), with `loads` run on them.
awaitable<std::vector<Record>> decodeAndLoad(const TableDef& def, const pg::Result& res, const std::vector<Load>* loads,
                                             int limit) {
    std::vector<Record> recs;
    int n = std::min(res.rows(), limit);
    recs.reserve(static_cast<std::size_t>(n));
    for (int row = 0; row < n; ++row) recs.push_back(decodeRow(def, res, row, 0));
    if (loads && !recs.empty()) {
        auto ptrs = pointersTo(recs);
        co_await runLoads(def, ptrs, *loads);
    }
    co_return recs;
}

pg::Statement listStatement(const Query& q) {
    std::vector<std::optional<std::string>> params;
    std::string sql;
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

Query queryOf(const TableDef& def, std::optional<std::int64_t> id) {
    Query q{&def, def.loads.empty() ? nullptr : &def.loads, {}};
    if (id) q.filters.push_back({"id", *id});
    return q;
}

awaitable<std::vector<Record>> Query::all() const {
    auto select = pg::batchOf(listStatement(*this));
    auto results = co_await detail::runQuery(std::move(select));
    co_return co_await decodeAndLoad(*def, results.at(0), loads, INT_MAX);
}

awaitable<std::optional<Record>> Query::first() const {
    auto select = pg::batchOf(firstStatement(*this));
    auto results = co_await detail::runQuery(std::move(select));
    auto recs = co_await decodeAndLoad(*def, results.at(0), loads, 1);
    if (recs.empty()) co_return std::nullopt;
    co_return std::move(recs[0]);
}

awaitable<std::string> Query::allJson() const {
    auto select = pg::batchOf(listStatement(*this));
    auto results = co_await detail::runQuery(std::move(select));
    const pg::Result& res = results.at(0);
    std::string out;
    out.reserve(64 + static_cast<std::size_t>(res.rows()) * 200);
    out.push_back('[');
    for (int row = 0; row < res.rows(); ++row) {
        if (row) out.push_back(',');
        writeRowJson(out, *def, res, row);
    }
    out.push_back(']');
    co_return out;
}

awaitable<std::optional<std::string>> Query::firstJson() const {
    auto select = pg::batchOf(firstStatement(*this));
    auto results = co_await detail::runQuery(std::move(select));
    const pg::Result& res = results.at(0);
    if (res.rows() == 0) co_return std::nullopt;
    std::string out;
    out.reserve(256);
    writeRowJson(out, *def, res, 0);
    co_return out;
}

awaitable<Page> Query::paginate(std::int64_t page, std::int64_t per) const {
    __int128 offset = static_cast<__int128>(page - 1) * per;
    if (offset > INT64_MAX) throw QueryError(Failure::PageOutOfRange, "page out of range");
    std::vector<std::optional<std::string>> params;
    std::string where;
    appendWhere(where, *this, params);
    std::string countSql = "SELECT COUNT(*) FROM " + quoteIdent(def->table) + where;
    auto pageParams = params;
    pageParams.push_back(std::to_string(per));
    pageParams.push_back(std::to_string(static_cast<std::int64_t>(offset)));
    std::string pageSql = detail::selectFrom(*def) + where + " ORDER BY \"id\" LIMIT $" + std::to_string(params.size() + 1) +
                          " OFFSET $" + std::to_string(params.size() + 2);
    auto countAndPage = pg::batchOf(pg::Statement{countSql, params}, pg::Statement{pageSql, pageParams});
    auto results = co_await detail::runQuery(std::move(countAndPage));
    Page out;
    out.page = page;
    out.per = per;
    out.total = results.at(0).int64(0, 0);
    out.items = co_await decodeAndLoad(*def, results.at(1), loads, INT_MAX);
    co_return out;
}

}  // namespace fw::orm
