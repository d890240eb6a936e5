#include "Framework/Orm/Record.hpp"

#include "Framework/Core/Text.hpp"
#include "Framework/Db/Pg.hpp"
#include "Framework/Orm/Json.hpp"
#include "Framework/Orm/Migration.hpp"

#include <boost/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace fw::orm {

namespace asio = boost::asio;
using asio::awaitable;

// ---- Record --------------------------------------------------------------------------------------------------

Record::Record(const TableDef& d) : def(&d), values(d.props.size()), loaded(d.props.size()) {}

const Value& Record::get(std::string_view member) const {
    return values[static_cast<std::size_t>(def->indexOf(member) < 0 ? throw std::logic_error("no member " + std::string(member))
                                                                     : def->indexOf(member))];
}

void Record::set(std::string_view member, Value v) {
    int i = def->indexOf(member);
    if (i < 0) throw std::logic_error("no member " + std::string(member));
    values[static_cast<std::size_t>(i)] = std::move(v);
}

std::optional<std::int64_t> Record::id() const {
    const Value& v = values[static_cast<std::size_t>(def->idIndex)];
    if (auto p = std::get_if<std::int64_t>(&v)) return *p;
    return std::nullopt;
}

// ---- timestamps ----------------------------------------------------------------------------------------------

namespace {
// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

namespace {
void put2(char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}
// "YYYY-MM-DD?HH:MM:SS" into p (19 characters) for years 0..9999.
void civilText(char* p, std::int64_t secs, char sep) {
    std::int64_t days = floorDiv(secs, 86400);
    std::int64_t rem = secs - days * 86400;
    // Rows written together mostly share their day; the calendar arithmetic runs once per day seen.
    thread_local std::int64_t lastDays = INT64_MIN;
    thread_local char lastDate[10];
    if (days != lastDays) {
        std::int64_t y;
        unsigned m, d;
        civilFromDays(days, y, m, d);
        if (y < 0) y = 0;
        if (y > 9999) y = 9999;
        put2(lastDate, static_cast<unsigned>(y / 100));
        put2(lastDate + 2, static_cast<unsigned>(y % 100));
        lastDate[4] = '-';
        put2(lastDate + 5, m);
        lastDate[7] = '-';
        put2(lastDate + 8, d);
        lastDays = days;
    }
    std::memcpy(p, lastDate, 10);
    p[10] = sep;
    put2(p + 11, static_cast<unsigned>(rem / 3600));
    p[13] = ':';
    put2(p + 14, static_cast<unsigned>(rem / 60 % 60));
    p[16] = ':';
    put2(p + 17, static_cast<unsigned>(rem % 60));
}
}  // namespace

// Appends the quoted date-time text without a temporary string.
static void appendTimestamp(std::string& out, Timestamp t) {
    char buf[22];
    buf[0] = '"';
    civilText(buf + 1, floorDiv(t.micros, 1000000), 'T');
    buf[20] = 'Z';
    buf[21] = '"';
    out.append(buf, 22);
}

std::string formatTimestamp(Timestamp t) {
    char buf[20];
    civilText(buf, floorDiv(t.micros, 1000000), 'T');
    buf[19] = 'Z';
    return std::string(buf, 20);
}

static std::string formatTimestampParam(Timestamp t) {
    std::int64_t secs = floorDiv(t.micros, 1000000);
    std::int64_t frac = t.micros - secs * 1000000;
    char buf[32];
    civilText(buf, secs, ' ');
    buf[19] = '.';
    for (int i = 25; i >= 20; --i) {
        buf[i] = static_cast<char>('0' + frac % 10);
        frac /= 10;
    }
    std::memcpy(buf + 26, "+00", 3);
    return std::string(buf, 29);
}

std::optional<Timestamp> parseTimestamp(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
    auto digits = [&](std::size_t pos, std::size_t n, int& out) {
        if (pos + n > s.size()) return false;
        int v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            char c = s[pos + i];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        out = v;
        return true;
    };
    int Y, M, D, h, mi, se;
    if (!digits(0, 4, Y) || s.size() < 19 || s[4] != '-' || !digits(5, 2, M) || s[7] != '-' || !digits(8, 2, D) ||
        (s[10] != 'T' && s[10] != 't') || !digits(11, 2, h) || s[13] != ':' || !digits(14, 2, mi) || s[16] != ':' ||
        !digits(17, 2, se))
        return std::nullopt;
    if (M < 1 || M > 12 || D < 1 || h > 23 || mi > 59 || se > 60) return std::nullopt;
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0;
    if (D > mdays[M - 1] + (M == 2 && leap ? 1 : 0)) return std::nullopt;
    std::size_t pos = 19;
    std::int64_t micros = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        std::int64_t scale = 100000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            micros += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    if (pos >= s.size()) return std::nullopt;
    int offsetMin = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        if (!digits(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(pos + 4, 2, om) || oh > 23 ||
            om > 59)
            return std::nullopt;
        offsetMin = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    if (se == 60) se = 59;  // a leap second maps onto the last second of the minute
    std::int64_t secs = daysFromCivil(Y, static_cast<unsigned>(M), static_cast<unsigned>(D)) * 86400 + h * 3600 + mi * 60 + se -
                        offsetMin * 60;
    return Timestamp{secs * 1000000 + micros};
}

// ---- small helpers -------------------------------------------------------------------------------------------

std::optional<std::int64_t> parseInt64(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::size_t i = 0;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        i = 1;
    }
    if (i == s.size()) return std::nullopt;
    unsigned __int128 v = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > (static_cast<unsigned __int128>(1) << 63)) return std::nullopt;
    }
    if (!neg && v > static_cast<unsigned __int128>(INT64_MAX)) return std::nullopt;
    if (neg) return static_cast<std::int64_t>(-static_cast<__int128>(v));
    return static_cast<std::int64_t>(v);
}

std::vector<std::string_view> splitFields(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        auto p = s.find(':', start);
        if (p == std::string_view::npos) {
            out.push_back(s.substr(start));
            break;
        }
        out.push_back(s.substr(start, p - start));
        start = p + 1;
    }
    return out;
}

namespace {
TokenOpener gOpener = nullptr;
}
void setTokenOpener(TokenOpener opener) { gOpener = opener; }

std::string openKeyToken(const http::Request& req) {
    const http::PathParam* x = req.param("x");
    if (!x) throw QueryError("no key token");
    if (!x->valid || !gOpener) throw QueryError("unusable key token");
    try {
        return gOpener(x->value);
    } catch (const std::exception&) {
        throw QueryError("unusable key token");
    }
}

Query queryOf(const TableDef& def) {
    Query q;
    q.def = &def;
    q.loads = def.loads.empty() ? nullptr : &def.loads;
    return q;
}

Query objQuery(const TableDef& def, const http::Request& req) {
    Query q = queryOf(def);
    if (req.param("x") == nullptr) return q;
    std::string plain = openKeyToken(req);
    auto fields = splitFields(plain);
    if (fields.size() != 1) throw QueryError("", 400);
    restrictToId(q, fields[0]);
    return q;
}

void restrictToId(Query& q, std::string_view field) {
    auto id = parseInt64(field);
    if (!id) throw QueryError("not an id");
    q.filters.push_back({"id", *id});
}

// ---- SQL parameters and row decoding -------------------------------------------------------------------------

namespace {

std::optional<std::string> toParam(const Value& v, Type t) {
    struct V {
        Type t;
        std::optional<std::string> operator()(std::monostate) const { return std::nullopt; }
        std::optional<std::string> operator()(std::int64_t i) const { return std::to_string(i); }
        std::optional<std::string> operator()(bool b) const { return std::string(b ? "t" : "f"); }
        std::optional<std::string> operator()(double d) const {
            char buf[32];
            auto r = std::to_chars(buf, buf + sizeof buf, d);
            return std::string(buf, r.ptr);
        }
        std::optional<std::string> operator()(const std::string& s) const {
            if (t == Type::Bytea) {
                static constexpr char hex[] = "0123456789abcdef";
                std::string out = "\\x";
                out.reserve(2 + s.size() * 2);
                for (unsigned char c : s) {
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                }
                return out;
            }
            // Text parameters travel as C strings: a NUL would silently cut the value short, and PostgreSQL
            // cannot store one in text anyway.
            if (s.find('\0') != std::string::npos) throw SaveError("text contains a NUL character");
            return s;
        }
        std::optional<std::string> operator()(Timestamp ts) const { return formatTimestampParam(ts); }
    };
    return std::visit(V{t}, v);
}

Value readValue(const pg::Result& r, int row, int col, Type t) {
    if (r.isNull(row, col)) return {};
    switch (t) {
        case Type::BigInt: return r.int64(row, col);
        case Type::Bool: return r.boolean(row, col);
        case Type::Text:
        case Type::Bytea: return std::string(r.bytes(row, col));
        case Type::Timestamp: return Timestamp{r.timestampMicros(row, col)};
        case Type::Float:
        case Type::Float32:
        case Type::Double: return r.float8(row, col);
    }
    return {};
}

// Decodes row `row` of `r`, whose columns from `firstCol` on are def.selectList. Throws QueryError for a row
// that cannot be read (NULL behind a required field or parent).
Record decodeRow(const TableDef& def, const pg::Result& r, int row, int firstCol) {
    Record rec(def);
    int c = firstCol;
    for (int pi : def.columnProps) {
        const Property& p = def.props[static_cast<std::size_t>(pi)];
        Value v = readValue(r, row, c++, p.type);
        if (isNull(v) && (p.kind == Kind::Id || (p.flags & Required)))
            throw QueryError("a stored " + std::string(def.table) + " row cannot be read", 500);
        rec.values[static_cast<std::size_t>(pi)] = std::move(v);
    }
    return rec;
}

pg::Database& db() {
    pg::Database* d = pg::defaultDatabase();
    if (!d) throw QueryError("no database", 500);
    return *d;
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

awaitable<std::vector<pg::Result>> run(std::vector<pg::Statement> stmts) {
    try {
        co_return co_await db().execute(std::move(stmts), log::requestLogger());
    } catch (const pg::Error& e) {
        throw QueryError(e.what(), 500);
    }
}

std::string selectFrom(const TableDef& def) {
    return "SELECT " + def.selectList + " FROM " + quoteIdent(def.table);
}

std::string aliasedSelectList(const TableDef& def, std::string_view alias) {
    std::string s;
    for (int pi : def.columnProps) {
        if (!s.empty()) s += ", ";
        s += std::string(alias) + "." + quoteIdent(def.props[static_cast<std::size_t>(pi)].column);
    }
    return s;
}

// Statement text per (table, relation) is built once; the cache keeps the strings stable.
const std::string& cachedSql(const void* key1, const void* key2, int kind, const std::function<std::string()>& make) {
    struct Key {
        const void* a;
        const void* b;
        int k;
        bool operator==(const Key& o) const { return a == o.a && b == o.b && k == o.k; }
    };
    struct Hash {
        std::size_t operator()(const Key& k) const {
            return std::hash<const void*>()(k.a) ^ (std::hash<const void*>()(k.b) << 1) ^ static_cast<std::size_t>(k.k);
        }
    };
    thread_local std::unordered_map<Key, std::string, Hash> cache;
    Key k{key1, key2, kind};
    auto it = cache.find(k);
    if (it != cache.end()) return it->second;
    return cache.emplace(k, make()).first->second;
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
                const std::string& sql = cachedSql(&t, nullptr, 1, [&] { return selectFrom(t) + " WHERE \"id\" = ANY($1)"; });
                stmts.push_back({sql, {idArray(ids)}});
                break;
            }
            case Kind::Children:
            case Kind::OptionalChild: {
                const TableDef& t = p.target();
                const std::string& sql = cachedSql(&t, &p, 2, [&] {
                    return "SELECT " + quoteIdent(p.column) + ", " + t.selectList + " FROM " + quoteIdent(t.table) +
                           " WHERE " + quoteIdent(p.column) + " = ANY($1)";
                });
                stmts.push_back({sql, {idArray(ownIds)}});
                break;
            }
            case Kind::Siblings: {
                const TableDef& far = p.target();
                const TableDef& link = p.through();
                const std::string& sql = cachedSql(&far, &p, 3, [&] {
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
    if (!stmts.empty()) results = co_await run(std::move(stmts));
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
                std::vector<Record*> ptrs;
                for (auto& x : parents) ptrs.push_back(&x);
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
                    throw QueryError("a " + std::string(def.table) + " row names a missing " + std::string(t.table) + " row", 500);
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
                    if (p.kind == Kind::OptionalChild && !list.empty()) continue;
                    list.push_back(rec);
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
        params.push_back(toParam(f.value, Type::Text));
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
        std::vector<Record*> ptrs;
        ptrs.reserve(recs.size());
        for (auto& r : recs) ptrs.push_back(&r);
        co_await runLoads(def, ptrs, *loads);
    }
    co_return recs;
}

pg::Statement listStatement(const Query& q) {
    std::vector<std::optional<std::string>> params;
    std::string sql;
    if (q.filters.empty()) {
        sql = cachedSql(q.def, nullptr, 10, [&] { return selectFrom(*q.def); });
    } else {
        sql = selectFrom(*q.def);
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
        sql = cachedSql(q.def, nullptr, 11, [&] { return selectFrom(*q.def) + " WHERE \"id\" = $1 LIMIT 1"; });
        params.push_back(toParam(q.filters[0].value, Type::BigInt));
    } else {
        sql = selectFrom(*q.def);
        appendWhere(sql, q, params);
        sql += " LIMIT 1";
    }
    return pg::Statement{std::move(sql), std::move(params)};
}
}  // namespace

awaitable<std::vector<Record>> Query::all() const {
    auto batch = pg::batchOf(listStatement(*this));
    auto results = co_await run(std::move(batch));
    co_return co_await decodeAndLoad(*def, results.at(0), loads, INT_MAX);
}

awaitable<std::optional<Record>> Query::first() const {
    auto batch = pg::batchOf(firstStatement(*this));
    auto results = co_await run(std::move(batch));
    auto recs = co_await decodeAndLoad(*def, results.at(0), loads, 1);
    if (recs.empty()) co_return std::nullopt;
    co_return std::move(recs[0]);
}

awaitable<Page> Query::paginate(std::int64_t page, std::int64_t per) const {
    Page out;
    out.page = page;
    out.per = per;
    __int128 offset = static_cast<__int128>(page - 1) * per;
    if (offset > INT64_MAX) throw QueryError("page out of range", 400);
    std::vector<std::optional<std::string>> params;
    std::string where;
    appendWhere(where, *this, params);
    std::string countSql = "SELECT COUNT(*) FROM " + quoteIdent(def->table) + where;
    auto pageParams = params;
    pageParams.push_back(std::to_string(per));
    pageParams.push_back(std::to_string(static_cast<std::int64_t>(offset)));
    std::string pageSql = selectFrom(*def) + where + " ORDER BY \"id\" LIMIT $" + std::to_string(params.size() + 1) +
                          " OFFSET $" + std::to_string(params.size() + 2);
    auto batch5 = pg::batchOf(pg::Statement{countSql, params}, pg::Statement{pageSql, pageParams});
    auto results = co_await run(std::move(batch5));
    out.total = results.at(0).int64(0, 0);
    out.items = co_await decodeAndLoad(*def, results.at(1), loads, INT_MAX);
    co_return out;
}

std::optional<std::string> toSqlParam(const Value& v) { return toParam(v, Type::Text); }

// ---- JSON output ---------------------------------------------------------------------------------------------

namespace {
void base64(std::string& out, std::string_view in) {
    std::string buf(4 * ((in.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(buf.data()), reinterpret_cast<const unsigned char*>(in.data()),
                            static_cast<int>(in.size()));
    out.push_back('"');
    out.append(buf.data(), static_cast<std::size_t>(n));
    out.push_back('"');
}

using EncodeError = EncodeFailure;

void writeValue(std::string& out, const Value& v, Type t) {
    if (isNull(v)) {
        out += "null";
        return;
    }
    switch (t) {
        case Type::BigInt:
            if (auto p = std::get_if<std::int64_t>(&v)) return json::writeInt(out, *p);
            break;
        case Type::Bool:
            if (auto p = std::get_if<bool>(&v)) return json::writeBool(out, *p);
            break;
        case Type::Text:
            if (auto p = std::get_if<std::string>(&v)) return json::writeString(out, *p);
            break;
        case Type::Bytea:
            if (auto p = std::get_if<std::string>(&v)) return base64(out, *p);
            break;
        case Type::Timestamp:
            if (auto p = std::get_if<Timestamp>(&v)) return appendTimestamp(out, *p);
            break;
        case Type::Float32:
            if (auto p = std::get_if<double>(&v)) {
                if (!json::writeFloat(out, static_cast<float>(*p))) throw EncodeError("number cannot be written");
                return;
            }
            break;
        case Type::Float:
        case Type::Double:
            if (auto p = std::get_if<double>(&v)) {
                if (!json::writeDouble(out, *p)) throw EncodeError("number cannot be written");
                return;
            }
            break;
    }
    throw EncodeError("value of the wrong kind");
}

void writeRecord(std::string& out, const Record& r) {
    const TableDef& def = *r.def;
    out.push_back('{');
    bool first = true;
    auto key = [&](std::size_t i) {
        if (!first) out.push_back(',');
        first = false;
        out += def.keyText[i];
    };
    for (std::size_t i = 0; i < def.props.size(); ++i) {
        const Property& p = def.props[i];
        switch (p.kind) {
            case Kind::Id:
            case Kind::Field:
                if (p.flags & Hidden) break;
                key(i);
                writeValue(out, r.values[i], p.type);
                break;
            case Kind::Parent:
            case Kind::OptionalParent:
                key(i);
                if (r.loaded[i] && !r.loaded[i]->empty()) {
                    writeRecord(out, r.loaded[i]->front());
                } else {
                    out += "{\"id\":";
                    writeValue(out, r.values[i], Type::BigInt);
                    out.push_back('}');
                }
                break;
            case Kind::Children:
            case Kind::Siblings:
                if (!r.loaded[i]) break;
                key(i);
                out.push_back('[');
                for (std::size_t k = 0; k < r.loaded[i]->size(); ++k) {
                    if (k) out.push_back(',');
                    writeRecord(out, (*r.loaded[i])[k]);
                }
                out.push_back(']');
                break;
            case Kind::OptionalChild:
                if (!r.loaded[i]) break;
                key(i);
                if (r.loaded[i]->empty())
                    out += "null";
                else
                    writeRecord(out, r.loaded[i]->front());
                break;
        }
    }
    out.push_back('}');
}
}  // namespace

// ---- rows straight from the database's answer -------------------------------------------------------------

namespace {
void writeResultValue(std::string& out, const pg::Result& r, int row, int col, Type t) {
    switch (t) {
        case Type::BigInt: return json::writeInt(out, r.int64(row, col));
        case Type::Bool: return json::writeBool(out, r.boolean(row, col));
        case Type::Text: return json::writeString(out, r.bytes(row, col));
        case Type::Bytea: return base64(out, r.bytes(row, col));
        case Type::Timestamp: return appendTimestamp(out, Timestamp{r.timestampMicros(row, col)});
        case Type::Float32:
            if (!json::writeFloat(out, static_cast<float>(r.float8(row, col)))) throw EncodeFailure("number cannot be written");
            return;
        case Type::Float:
        case Type::Double:
            if (!json::writeDouble(out, r.float8(row, col))) throw EncodeFailure("number cannot be written");
            return;
    }
}

// Writes row `row` as the record's JSON with no relation loaded; applies the unreadable-row rule.
void writeRowJson(std::string& out, const TableDef& def, const pg::Result& r, int row) {
    // A NULL behind the id or a required member makes the whole answer fail (checked while writing: what was
    // written is thrown away with the answer).
    out.push_back('{');
    bool first = true;
    int col = 0;
    for (std::size_t i = 0; i < def.props.size(); ++i) {
        const Property& p = def.props[i];
        if (!p.hasColumn()) continue;  // relations that were not loaded are not written
        int c = col++;
        bool null = r.isNull(row, c);
        if (null && (p.kind == Kind::Id || (p.flags & Required)))
            throw QueryError("a stored " + std::string(def.table) + " row cannot be read", 500);
        if (p.flags & Hidden) continue;
        if (!first) out.push_back(',');
        first = false;
        out += def.keyText[i];
        if (p.isParent()) {
            out += "{\"id\":";
            if (null)
                out += "null";
            else
                json::writeInt(out, r.int64(row, c));
            out.push_back('}');
        } else if (null) {
            out += "null";
        } else {
            writeResultValue(out, r, row, c, p.type);
        }
    }
    out.push_back('}');
}
}  // namespace

awaitable<std::string> Query::allJson() const {
    auto batch = pg::batchOf(listStatement(*this));
    auto results = co_await run(std::move(batch));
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
    auto batch = pg::batchOf(firstStatement(*this));
    auto results = co_await run(std::move(batch));
    const pg::Result& res = results.at(0);
    if (res.rows() == 0) co_return std::nullopt;
    std::string out;
    out.reserve(256);
    writeRowJson(out, *def, res, 0);
    co_return out;
}

void encodeRecord(std::string& out, const Record& r) { writeRecord(out, r); }

std::string encodeRecord(const Record& r) {
    std::string out;
    out.reserve(256);
    writeRecord(out, r);
    return out;
}

std::string encodeRecords(const std::vector<Record>& rs) {
    std::string out;
    out.reserve(64 + rs.size() * 256);
    out.push_back('[');
    for (std::size_t i = 0; i < rs.size(); ++i) {
        if (i) out.push_back(',');
        writeRecord(out, rs[i]);
    }
    out.push_back(']');
    return out;
}

std::string encodePage(const Page& p) {
    std::string out = "{\"items\":" + encodeRecords(p.items) + ",\"metadata\":{\"page\":";
    json::writeInt(out, p.page);
    out += ",\"per\":";
    json::writeInt(out, p.per);
    out += ",\"total\":";
    json::writeInt(out, p.total);
    out += "}}";
    return out;
}

// ---- JSON input ----------------------------------------------------------------------------------------------

namespace {
std::optional<std::int64_t> jsonInt(const boost::json::value& v) {
    if (v.is_int64()) return v.get_int64();
    if (v.is_uint64()) {
        if (v.get_uint64() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(v.get_uint64());
    }
    if (v.is_double()) {
        double d = v.get_double();
        // An integral number written with a fraction or exponent ("3.0", "1e2") is still that integer.
        if (std::isfinite(d) && d == std::floor(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

Value decodeField(const boost::json::value& v, const Property& p) {
    if (v.is_null()) return {};
    auto bad = [&]() -> DecodeError { return DecodeError("member " + std::string(p.member) + " has the wrong kind"); };
    switch (p.type) {
        case Type::BigInt: {
            auto i = jsonInt(v);
            if (!i) throw bad();
            return *i;
        }
        case Type::Bool:
            if (!v.is_bool()) throw bad();
            return v.get_bool();
        case Type::Text:
            if (!v.is_string()) throw bad();
            return std::string(v.get_string());
        case Type::Bytea: {
            if (!v.is_string()) throw bad();
            std::string out;
            if (!text::decodeBase64(v.get_string(), out)) throw bad();
            return out;
        }
        case Type::Timestamp: {
            if (!v.is_string()) throw bad();
            auto t = parseTimestamp(v.get_string());
            if (!t) throw bad();
            return *t;
        }
        case Type::Float:
        case Type::Double:
        case Type::Float32: {
            if (!v.is_number()) throw bad();
            double d = v.to_number<double>();
            if (!std::isfinite(d)) throw bad();
            if (p.type == Type::Float32) {
                if (std::fabs(d) > FLT_MAX) throw bad();
                return static_cast<double>(static_cast<float>(d));
            }
            return d;
        }
    }
    throw bad();
}
}  // namespace

Record decodeRecord(const TableDef& def, std::string_view body) {
    boost::system::error_code ec;
    boost::json::value doc = boost::json::parse(body, ec);
    if (ec) throw DecodeError("body is not JSON");
    if (!doc.is_object()) throw DecodeError("body is not a JSON object");
    const auto& obj = doc.get_object();
    Record rec(def);
    for (std::size_t i = 0; i < def.props.size(); ++i) {
        const Property& p = def.props[i];
        const boost::json::value* v = obj.if_contains(p.member);
        switch (p.kind) {
            case Kind::Id:
                if (v && !v->is_null()) {
                    auto id = jsonInt(*v);
                    if (!id) throw DecodeError("id is not an integer");
                    rec.values[i] = *id;
                }
                break;
            case Kind::Field:
                if (!v || v->is_null()) {
                    if (p.flags & Required) throw DecodeError("member " + std::string(p.member) + " is required");
                    break;
                }
                rec.values[i] = decodeField(*v, p);
                break;
            case Kind::Parent:
            case Kind::OptionalParent: {
                if (!v || !v->is_object()) throw DecodeError("parent " + std::string(p.member) + " is missing");
                const boost::json::value* pid = v->get_object().if_contains("id");
                if (!pid || pid->is_null()) {
                    if (p.kind == Kind::Parent) throw DecodeError("parent " + std::string(p.member) + " has no id");
                    break;
                }
                auto id = jsonInt(*pid);
                if (!id) throw DecodeError("parent " + std::string(p.member) + " id is not an integer");
                rec.values[i] = *id;
                break;
            }
            default: break;  // relations that are never stored
        }
    }
    return rec;
}

// ---- saving --------------------------------------------------------------------------------------------------

awaitable<SaveKind> save(Record& r) {
    const TableDef& def = *r.def;
    Timestamp now = Timestamp::now();
    std::vector<std::optional<std::string>> params;
    std::string sql;
    bool update = r.id().has_value();
    try {
        if (!update) {
            params.reserve(def.columnProps.size());
            for (int pi : def.columnProps) {
                const Property& p = def.props[static_cast<std::size_t>(pi)];
                if (p.kind == Kind::Id) continue;
                Value& v = r.values[static_cast<std::size_t>(pi)];
                if (p.flags & (CreatedAt | UpdatedAt)) v = now;
                params.push_back(toParam(v, p.type));
            }
            // Every insert of a table names the same columns, so its text is built once.
            sql = cachedSql(&def, nullptr, 20, [&] {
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
        } else {
            std::string sets;
            for (int pi : def.columnProps) {
                const Property& p = def.props[static_cast<std::size_t>(pi)];
                if (p.kind == Kind::Id) continue;
                Value& v = r.values[static_cast<std::size_t>(pi)];
                if (p.flags & UpdatedAt) v = now;
                bool keep = ((p.flags & (CreatedAt | KeepOnUpdate)) || p.kind == Kind::OptionalParent) && isNull(v);
                if (keep) continue;
                if (!sets.empty()) sets += ", ";
                params.push_back(toParam(v, p.type));
                sets += quoteIdent(p.column) + " = $" + std::to_string(params.size());
            }
            params.push_back(std::to_string(*r.id()));
            sql = "UPDATE " + quoteIdent(def.table) + " SET " + sets + " WHERE \"id\" = $" + std::to_string(params.size());
        }
    } catch (const SaveError&) {
        throw;
    }
    std::vector<pg::Result> results;
    try {
        auto batch7 = pg::batchOf(pg::Statement{std::move(sql), std::move(params)});
        results = co_await db().execute(std::move(batch7), log::requestLogger());
    } catch (const pg::Error& e) {
        throw SaveError(e.what());
    }
    if (!update) {
        r.values[static_cast<std::size_t>(def.idIndex)] = results.at(0).int64(0, 0);
        co_return SaveKind::Inserted;
    }
    if (results.at(0).affectedRows() == 0) throw NotFoundError("no row with that id");
    co_return SaveKind::Updated;
}

awaitable<void> remove(const Record& r) {
    auto id = r.id();
    if (!id) throw SaveError("record has no id");
    try {
        auto batch9 = pg::batchOf(pg::Statement{"DELETE FROM " + quoteIdent(r.def->table) + " WHERE \"id\" = $1",
                                             {std::to_string(*id)}});
        auto ignored = co_await db().execute(std::move(batch9),
                              log::requestLogger());
    } catch (const pg::Error& e) {
        throw SaveError(e.what());
    }
}

awaitable<std::int64_t> execute(std::string sql, std::vector<Value> params) {
    std::vector<std::optional<std::string>> ps;
    for (auto& v : params) ps.push_back(toParam(v, Type::Text));
    try {
        auto batch11 = pg::batchOf(pg::Statement{std::move(sql), std::move(ps)});
        auto results = co_await db().execute(std::move(batch11), log::requestLogger());
        co_return results.at(0).affectedRows();
    } catch (const pg::Error& e) {
        throw SaveError(e.what());
    }
}

}  // namespace fw::orm
