#include "Framework/Orm/Migrator.hpp"

#include "Framework/Orm/Codec.hpp"
#include "Framework/Orm/Sql.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <variant>

namespace fw::orm {

using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

const Migrator::AdvisoryLock Migrator::kMigrationsLock{kMigrationsLockKey, "migrations"};
const Migrator::AdvisoryLock Migrator::kIndexBuildsLock{kIndexBuildsLockKey, "index builds"};

namespace {
std::vector<pg::Statement> toStatements(const std::vector<Sql>& sqls) {
    std::vector<pg::Statement> out;
    for (auto& s : sqls) {
        pg::Statement st{s.text, {}, false};
        for (auto& v : s.params) st.params.push_back(bindParam(v));
        out.push_back(std::move(st));
    }
    return out;
}

std::string logTable() { return quoteIdent(kMigrationLogTable); }

pg::Statement oneOff(std::string sql, std::vector<std::optional<std::string>> params = {}) {
    return pg::Statement{std::move(sql), std::move(params), false};
}

std::vector<std::string> firstColumn(const pg::Result& r) {
    std::vector<std::string> out;
    for (int row = 0; row < r.rows(); ++row) out.emplace_back(r.bytes(row, 0));
    return out;
}

std::string text(const pg::Result& r, int row, int col) {
    return r.isNull(row, col) ? std::string() : std::string(r.bytes(row, col));
}

// What the start tells of a session that it waits for: what pg_stat_activity shows of it to the service's
// role (another role's client, state and times are hidden without pg_read_all_stats). The columns follow a
// pid, from `a`, the session's row of pg_stat_activity (NULL for a prepared transaction, pid 0).
constexpr const char* kSessionColumns =
    "a.usename, host(a.client_addr), a.application_name, a.state, "
    "to_char(a.state_change AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS'), "
    "to_char(a.xact_start AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS')";

// "pid 5671 (user "u", client 10.0.0.7, application "psql", idle in transaction since ... UTC, in a
// transaction since ... UTC)", from the pid in column `at` and the session columns after it.
std::string sessionOf(const pg::Result& r, int row, int at) {
    std::string pid = std::to_string(r.int64(row, at));
    const int user = at + 1, client = at + 2, app = at + 3, state = at + 4, stateSince = at + 5, xactSince = at + 6;
    if (r.isNull(row, user) && r.isNull(row, app)) return "pid " + pid + (pid == "0" ? " (a prepared transaction)" : "");
    std::string out = "pid " + pid + " (user " + quoteIdent(text(r, row, user)) + ", ";
    if (r.isNull(row, state)) return out + "application " + quoteIdent(text(r, row, app)) + ", its state not shown to this role)";
    out += "client " + (r.isNull(row, client) ? std::string("on a local socket") : text(r, row, client)) +
           ", application " + quoteIdent(text(r, row, app)) + ", " + text(r, row, state);
    if (!r.isNull(row, stateSince)) out += " since " + text(r, row, stateSince) + " UTC";
    if (!r.isNull(row, xactSince)) out += ", in a transaction since " + text(r, row, xactSince) + " UTC";
    return out + ")";
}

// How often a wait of the start is looked at, and when it is told: from 5 s, then every 30 s while it lasts.
constexpr auto kWaitPoll = std::chrono::seconds(1);
constexpr auto kFirstWaitReport = std::chrono::seconds(5);
constexpr auto kWaitReportRepeat = std::chrono::seconds(30);

// The session that holds an advisory lock of a bigint key in this database (the key's high and low halves
// are the lock's classid and objid).
const std::string kLockHolder = std::string("SELECT l.pid, ") + kSessionColumns +
                                " FROM pg_locks l LEFT JOIN pg_stat_activity a ON a.pid = l.pid "
                                "WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 1 "
                                "AND l.classid = $1::oid AND l.objid = $2::oid "
                                "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())";
}  // namespace

awaitable<std::vector<pg::Result>> Migrator::run(std::vector<pg::Statement> stmts) {
    if (session_) co_return co_await session_->execute(std::move(stmts), log::appLogger());
    co_return co_await db_.execute(std::move(stmts), log::appLogger());
}

awaitable<void> Migrator::onSession(awaitable<void> work) {
    auto session = db_.openSession();
    session_ = session.get();
    std::exception_ptr failure;
    try {
        // A start that is killed leaves its session's server process behind until that process next talks
        // to it; an index build waiting for other sessions would go on waiting, holding the builds' lock and
        // an invalid index. Checking the connection every second while a statement runs ends it instead.
        try {
            auto checks = pg::batchOf(oneOff("SET client_connection_check_interval = 1000"));
            auto set = co_await run(std::move(checks));
        } catch (const pg::Error& e) {
            // A server that cannot check (not on Linux) says so; the rest works without it.
            if (e.connectionFailure()) throw;
        }
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    session_ = nullptr;
    if (failure) std::rethrow_exception(failure);
}

awaitable<void> Migrator::ensureLog() {
    // Looked up before it is created, so that a start against a database that has everything sends no
    // schema statement at all.
    auto probe = pg::batchOf(oneOff("SELECT to_regclass($1) IS NOT NULL", {logTable()}));
    auto found = co_await run(std::move(probe));
    if (found[0].boolean(0, 0)) co_return;
    auto createLog = pg::batchOf(oneOff("CREATE TABLE IF NOT EXISTS " + logTable() +
                                        " (\"id\" BIGINT PRIMARY KEY GENERATED BY DEFAULT AS IDENTITY, \"name\" TEXT "
                                        "NOT NULL UNIQUE, \"batch\" BIGINT NOT NULL, \"appliedAt\" TIMESTAMPTZ NOT NULL)"));
    auto created = co_await run(std::move(createLog));
}

// Tried again and again rather than waited for in pg_advisory_lock: a session waiting inside a statement
// holds a snapshot, which a concurrent index build waits for. From 5 s into the wait, and every 30 s while it
// lasts, names the session that holds the lock, so that an operator can tell an instance at work from one
// that is gone (a session whose host was lost ends once the server's keepalives find it gone).
awaitable<void> Migrator::lock(const AdvisoryLock& lock) {
    std::chrono::milliseconds pause{50};
    const auto key = static_cast<std::uint64_t>(lock.key);
    const std::string classid = std::to_string(key >> 32), objid = std::to_string(key & 0xffffffffu);
    std::optional<Clock::time_point> since, reported;
    for (;; pause = std::min(pause * 2, std::chrono::milliseconds(1000))) {
        auto attempt = pg::batchOf(oneOff("SELECT pg_try_advisory_lock($1)", {std::to_string(lock.key)}));
        auto answer = co_await run(std::move(attempt));
        if (answer[0].boolean(0, 0)) co_return;
        const auto now = Clock::now();
        if (!since) {
            since = now;
            log::appLogger().info(std::string("Waiting for another instance to finish its ") + lock.work);
        } else if (now - *since >= kFirstWaitReport && (!reported || now - *reported >= kWaitReportRepeat)) {
            auto ask = pg::batchOf(oneOff(kLockHolder, {classid, objid}));
            auto holders = co_await run(std::move(ask));
            if (holders[0].rows() > 0) {
                reported = now;
                const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - *since).count();
                log::appLogger().warning("Waiting for another instance to finish its " + std::string(lock.work) +
                                         " has taken " + std::to_string(waited) + " s: its lock is held by " +
                                         sessionOf(holders[0], 0, 0));
            }
        }
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, pause);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
}

awaitable<void> Migrator::whileLocked(const AdvisoryLock& lock, awaitable<void> work) {
    co_await this->lock(lock);
    std::exception_ptr failure;
    try {
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    // A session that has ended gave the lock back with it; nothing is sent anywhere else.
    if (!session_->ended()) {
        try {
            auto unlock = pg::batchOf(oneOff("SELECT pg_advisory_unlock($1)", {std::to_string(lock.key)}));
            auto unlocked = co_await run(std::move(unlock));
        } catch (...) {
            // The lock ends with the session anyway; the work's own outcome is what the caller needs.
        }
    }
    if (failure) std::rethrow_exception(failure);
}

const Migration* Migrator::find(const std::string& name) const {
    for (auto& m : list_)
        if (m.name == name) return &m;
    return nullptr;
}

awaitable<std::vector<std::string>> Migrator::pending() {
    co_await ensureLog();
    auto readLog = pg::batchOf(oneOff("SELECT \"name\" FROM " + logTable()));
    auto res = co_await run(std::move(readLog));
    auto applied = firstColumn(res[0]);
    Names done(applied.begin(), applied.end());
    std::vector<std::string> out;
    for (auto& m : list_)
        if (!done.count(m.name)) out.push_back(m.name);
    co_return out;
}

awaitable<void> Migrator::migrate() {
    auto work = migrateAndKeepIndexes();
    co_await onSession(std::move(work));
}

// The migrations' lock is given back before the builds' lock is taken, never held together with it: an
// instance of an earlier version may wait for it while the builds run.
awaitable<void> Migrator::migrateAndKeepIndexes() {
    Planned plan;
    auto migrations = applyAndPlan(plan);
    co_await whileLocked(kMigrationsLock, std::move(migrations));
    if (plan.builds.empty()) {
        for (auto& warning : plan.leftAlone) log::appLogger().warning(warning);
        co_return;
    }
    auto builds = buildIndexes();
    co_await whileLocked(kIndexBuildsLock, std::move(builds));
}

awaitable<void> Migrator::applyAndPlan(Planned& plan) {
    auto applied = co_await applyPending();
    plan = co_await planIndexes(applied);
}

awaitable<Migrator::Names> Migrator::applyPending() {
    auto& logger = log::appLogger();
    co_await ensureLog();
    auto readLog = pg::batchOf(oneOff("SELECT \"name\" FROM " + logTable()),
                               oneOff("SELECT COALESCE(MAX(\"batch\"), 0) FROM " + logTable()));
    auto res = co_await run(std::move(readLog));
    auto applied = firstColumn(res[0]);
    Names done(applied.begin(), applied.end());
    std::int64_t batch = res[1].int64(0, 0) + 1;
    for (auto& m : list_) {
        if (done.count(m.name)) continue;
        auto stmts = toStatements(m.prepare());
        stmts.push_back(oneOff("INSERT INTO " + logTable() + " (\"name\", \"batch\", \"appliedAt\") VALUES ($1, $2, now())",
                               {m.name, std::to_string(batch)}));
        logger.info("Applying migration " + m.name);
        try {
            auto ran = co_await run(std::move(stmts));
        } catch (const std::exception& e) {
            logger.error("Migration " + m.name + " failed: " + e.what());
            throw;
        }
        done.insert(m.name);
    }
    co_return done;
}

namespace {
// Every relation of the schema that tables are made in, since a name that an index is to have may be taken
// by any of them, with what tells whether it is the index that a migration made: its kind, and for an
// index its table, method and leading column, whether it is usable, whether it is a plain one-column index,
// whether it is unique, the constraint it backs, and the definition of a unique one or of that constraint.
constexpr const char* kIndexCatalog =
    "SELECT c.relname, c.relkind::text, t.relname, am.amname, a.attname, "
    "COALESCE(i.indisvalid AND i.indisready, false), "
    "COALESCE(i.indnatts = 1 AND i.indexprs IS NULL AND i.indpred IS NULL, false), "
    "COALESCE(i.indisunique, false), k.conname, "
    "CASE WHEN k.oid IS NOT NULL THEN pg_get_constraintdef(k.oid) WHEN i.indisunique THEN pg_get_indexdef(c.oid) END "
    "FROM pg_class c LEFT JOIN pg_index i ON i.indexrelid = c.oid LEFT JOIN pg_class t ON t.oid = i.indrelid "
    "LEFT JOIN pg_am am ON am.oid = c.relam "
    "LEFT JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = i.indkey[0] "
    "LEFT JOIN pg_constraint k ON k.conindid = c.oid AND k.contype IN ('p', 'u', 'x') "
    "WHERE c.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema())";

struct Found {
    std::string kind, table, method, column;
    bool usable = false, oneColumn = false, unique = false;
    std::string constraint, definition;
};

std::map<std::string, Found, std::less<>> catalogOf(const pg::Result& r) {
    std::map<std::string, Found, std::less<>> out;
    for (int row = 0; row < r.rows(); ++row)
        out[text(r, row, 0)] = Found{text(r, row, 1), text(r, row, 2), text(r, row, 3), text(r, row, 4),
                                     r.boolean(row, 5), r.boolean(row, 6), r.boolean(row, 7),
                                     text(r, row, 8), text(r, row, 9)};
    return out;
}

std::string_view methodName(IndexMethod m) { return m == IndexMethod::Hash ? "hash" : "btree"; }

std::string_view kindName(std::string_view relkind) {
    static const std::map<std::string_view, std::string_view> names = {
        {"r", "a table"}, {"p", "a partitioned table"}, {"v", "a view"}, {"m", "a materialized view"},
        {"S", "a sequence"}, {"f", "a foreign table"}, {"c", "a composite type"}, {"I", "a partitioned index"},
    };
    auto it = names.find(relkind);
    return it == names.end() ? "a relation" : it->second;
}

// What holds the name, when it is something that the service did not make and must not replace: anything
// but an index, a unique index, an index that backs a constraint. Empty for a plain index.
std::string otherUse(const Found& f) {
    if (f.kind != "i") return std::string(kindName(f.kind));
    if (!f.constraint.empty()) return "the index of constraint " + quoteIdent(f.constraint) + " (" + f.definition + ")";
    if (f.unique) return "a unique index (" + f.definition + ")";
    return {};
}

std::string describe(const Index& index) {
    return quoteIdent(index.name) + " on " + quoteIdent(index.table) + " (" + quoteIdent(index.column) + ")";
}

std::string secondsSince(Clock::time_point start) {
    std::chrono::duration<double> d = Clock::now() - start;
    char out[32];
    std::snprintf(out, sizeof out, "%.3f s", d.count());
    return out;
}
}  // namespace

// Compares the indexes that the applied migrations make with what the catalog holds under their names.
awaitable<Migrator::Planned> Migrator::planIndexes(const Names& applied) {
    IndexSet wanted;
    for (auto& m : list_)
        if (m.indexes && applied.count(m.name)) m.indexes(wanted);
    Planned plan;
    if (wanted.all().empty()) co_return plan;
    auto readCatalog = pg::batchOf(oneOff(kIndexCatalog));
    auto res = co_await run(std::move(readCatalog));
    auto found = catalogOf(res[0]);
    for (const Index& index : wanted.all()) {
        auto it = found.find(index.name);
        if (it == found.end()) {
            plan.builds.emplace_back(index, "");
            continue;
        }
        const Found& f = it->second;
        if (auto use = otherUse(f); !use.empty()) {
            plan.leftAlone.push_back("Index " + describe(index) + " is not built: its name is taken by " + use +
                                     ", which is left as it is");
        } else if (!f.usable) {
            plan.builds.emplace_back(index, ", in place of an invalid one");
        } else if (!f.oneColumn || f.table != index.table || f.column != index.column ||
                   f.method != methodName(index.method)) {
            plan.builds.emplace_back(index, ", in place of one of another definition");
        }
    }
    co_return plan;
}

// Upkeep of the schema as it stands, not a migration: nothing goes into the log, and a revert still takes an
// index away with its column or table. What is there is read again under the builds' lock, since another
// instance may have built or reverted meanwhile.
awaitable<void> Migrator::buildIndexes() {
    auto readLog = pg::batchOf(oneOff("SELECT \"name\" FROM " + logTable()));
    auto res = co_await run(std::move(readLog));
    auto names = firstColumn(res[0]);
    auto plan = co_await planIndexes(Names(names.begin(), names.end()));
    for (auto& warning : plan.leftAlone) log::appLogger().warning(warning);
    for (auto& [index, reason] : plan.builds) co_await build(index, reason);
}

// Each build is a statement of its own, outside any transaction, as CREATE INDEX CONCURRENTLY must be, and
// without the answer wait of the loop's statements: a build takes as long as its table needs.
awaitable<void> Migrator::build(const Index& index, const char* reason) {
    auto& logger = log::appLogger();
    const std::string drop = "DROP INDEX CONCURRENTLY IF EXISTS " + quoteIdent(index.name);
    const auto started = Clock::now();
    std::exception_ptr failure;
    try {
        if (*reason) co_await watched(drop, index);
        co_await watched(createIndexSql(index, true), index);
    } catch (const std::exception& e) {
        logger.error("Building index " + quoteIdent(index.name) + " failed: " + e.what());
        failure = std::current_exception();
    }
    if (failure) {
        // A failed concurrent build leaves an invalid index behind, which every write still keeps up. Only the
        // holder of the builds' lock may drop it: once the session has ended, another instance may hold the
        // lock and be building that very index. The next start finds it invalid and builds it again.
        if (!session_->ended()) {
            try {
                auto dropLeftover = pg::batchOf(oneOff(drop));
                auto dropped = co_await run(std::move(dropLeftover));
            } catch (...) {
            }
        }
        std::rethrow_exception(failure);
    }
    logger.notice("Built index " + describe(index) + " in " + secondsSince(started) + reason);
}

namespace {
// A failure as a value: `||` ends the other side only once one side has succeeded, and the watch never does.
awaitable<std::exception_ptr> outcomeOf(awaitable<std::vector<pg::Result>> doing) {
    try {
        auto done = co_await std::move(doing);
    } catch (...) {
        co_return std::current_exception();
    }
    co_return nullptr;
}
}  // namespace

awaitable<void> Migrator::watched(std::string sql, const Index& index) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto doing = outcomeOf(run(pg::batchOf(oneOff(std::move(sql)))));
    auto watching = reportWaits(index, session_->backendPid());
    auto first = co_await (std::move(doing) || std::move(watching));
    if (first.index() == 0 && std::get<0>(first)) std::rethrow_exception(std::get<0>(first));
}

namespace {
// The sessions that a build waits for, as far as the service's role may see them: those its server process
// is blocked on now (`blocking`: a lock on the table, or the snapshot it waits for at the moment), and every
// other session of the database that holds a snapshot and whose transaction began before the build's, since
// a concurrent build waits for each of those in turn. A prepared transaction is pid 0, with no session.
const std::string kWaitedFor =
    std::string("WITH build AS (SELECT datid, xact_start FROM pg_stat_activity WHERE pid = $1::int), "
                "waited AS (SELECT unnest(pg_blocking_pids($1::int)) AS pid, true AS blocking UNION ALL "
                "SELECT a.pid, false FROM pg_stat_activity a, build WHERE a.datid = build.datid "
                "AND a.pid <> $1::int AND a.pid <> pg_backend_pid() AND a.backend_type = 'client backend' "
                "AND a.backend_xmin IS NOT NULL AND a.xact_start < build.xact_start), "
                "one AS (SELECT pid, bool_or(blocking) AS blocking FROM waited GROUP BY pid) "
                "SELECT one.blocking, one.pid, ") +
    kSessionColumns + " FROM one LEFT JOIN pg_stat_activity a ON a.pid = one.pid ORDER BY one.pid";
// The other sessions of the database that hold a snapshot and that the role may not see in full: their
// transactions' start and their kind read as NULL, so the build may wait for them unnamed. Those it is blocked
// on are named all the same.
const std::string kUnseen =
    "SELECT count(*) FROM pg_stat_activity a WHERE a.datid = (SELECT datid FROM pg_stat_activity WHERE pid = $1::int) "
    "AND a.pid <> $1::int AND a.backend_xmin IS NOT NULL AND a.pid <> ALL (pg_blocking_pids($1::int)) "
    "AND NOT pg_has_role(a.usesysid, 'USAGE') AND NOT pg_has_role('pg_read_all_stats', 'USAGE')";
}  // namespace

// Polls, on the loop's connection, whom the build's server process waits for: a concurrent build waits for
// every transaction of the database older than itself, whatever table it reads, and says nothing meanwhile.
// The build goes on waiting; this only tells the operator who holds it up. Ends when it is cancelled, that
// is when the statement is done.
awaitable<void> Migrator::reportWaits(const Index& index, int backendPid) {
    // The polls are not worth a debug line each; a failure is still reported.
    static const log::Logger quiet(log::Level::Warning);
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    std::optional<Clock::time_point> waitingSince, reported;
    for (;;) {
        timer.expires_after(kWaitPoll);
        co_await timer.async_wait(boost::asio::use_awaitable);
        std::vector<std::string> sessions;
        std::int64_t unseen = 0;
        bool asked = true, blocked = false;
        try {
            const std::string pid = std::to_string(backendPid);
            auto ask = pg::batchOf(pg::Statement{kWaitedFor, {pid}}, pg::Statement{kUnseen, {pid}});
            auto res = co_await db_.execute(std::move(ask), quiet, pg::Access::ReadOnly);
            for (int row = 0; row < res[0].rows(); ++row) {
                blocked = blocked || res[0].boolean(row, 0);
                sessions.push_back(sessionOf(res[0], row, 1));
            }
            unseen = res[1].int64(0, 0);
        } catch (const pg::Error&) {
            asked = false;
        }
        // The statement may have ended while the question was out, which no timer could be told of.
        auto state = co_await boost::asio::this_coro::cancellation_state;
        if (state.cancelled() != boost::asio::cancellation_type::none) co_return;
        if (!asked) continue;
        const auto now = Clock::now();
        if (!blocked) {
            waitingSince.reset();
            reported.reset();
            continue;
        }
        if (!waitingSince) waitingSince = now;
        if (now - *waitingSince < kFirstWaitReport || (reported && now - *reported < kWaitReportRepeat)) continue;
        reported = now;
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - *waitingSince).count();
        std::string line = "Building index " + describe(index) + " has waited " + std::to_string(waited) +
                           " s for other sessions to end their transactions: ";
        for (std::size_t i = 0; i < sessions.size(); ++i) line += (i ? "; " : "") + sessions[i];
        if (unseen > 0)
            line += "; and " + std::to_string(unseen) + (unseen == 1 ? " session" : " sessions") +
                    " that this role may not see (membership in pg_read_all_stats shows them)";
        log::appLogger().warning(line);
    }
}

awaitable<std::vector<std::string>> Migrator::lastBatch() {
    co_await ensureLog();
    auto readLast = pg::batchOf(oneOff("SELECT \"name\" FROM " + logTable() + " WHERE \"batch\" = (SELECT MAX(\"batch\") FROM " +
                                       logTable() + ") ORDER BY \"id\" DESC"));
    auto res = co_await run(std::move(readLast));
    co_return firstColumn(res[0]);
}

awaitable<void> Migrator::revertNames(std::vector<std::string> names) {
    auto& logger = log::appLogger();
    for (auto& name : names) {
        std::vector<pg::Statement> stmts;
        if (const Migration* m = find(name)) {
            stmts = toStatements(m->revert());
        } else {
            logger.warning("Migration " + name + " is not known to this version; only its log record is removed");
        }
        stmts.push_back(oneOff("DELETE FROM " + logTable() + " WHERE \"name\" = $1", {name}));
        logger.info("Reverting migration " + name);
        try {
            auto reverted = co_await run(std::move(stmts));
        } catch (const std::exception& e) {
            logger.error("Reverting migration " + name + " failed: " + e.what());
            throw;
        }
    }
}

// A revert drops tables and columns, which an index build of another instance on them would wait for and
// be waited for by: it waits for the builds too, the builds' lock first (never the other way round).
awaitable<void> Migrator::reverting(awaitable<void> work) {
    auto migrationsLocked = whileLocked(kMigrationsLock, std::move(work));
    auto locked = whileLocked(kIndexBuildsLock, std::move(migrationsLocked));
    co_await onSession(std::move(locked));
}

awaitable<void> Migrator::revertLastBatch() {
    auto work = revertLast();
    co_await reverting(std::move(work));
}

awaitable<void> Migrator::revertLast() {
    auto names = co_await lastBatch();
    co_await revertNames(std::move(names));
}

awaitable<void> Migrator::revertAll() {
    auto work = revertEverything();
    co_await reverting(std::move(work));
}

awaitable<void> Migrator::revertEverything() {
    co_await ensureLog();
    auto readAll = pg::batchOf(oneOff("SELECT \"name\" FROM " + logTable() + " ORDER BY \"batch\" DESC, \"id\" DESC"));
    auto res = co_await run(std::move(readAll));
    auto names = firstColumn(res[0]);
    co_await revertNames(std::move(names));
}

}  // namespace fw::orm
