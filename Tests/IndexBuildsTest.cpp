// The start's index builds beside what a real database has beside them: a transaction that holds an old
// snapshot, which every concurrent build waits for; an instance of the earlier version, which waits for the
// migrations' lock inside PostgreSQL; a start killed, or a building connection cut, while a build waits;
// and names that something the service did not make has taken.

#include "Framework/Orm/Migrator.hpp"
#include "Support/PrivateServers.hpp"
#include "Support/SchemaChecks.hpp"
#include "Support/ServiceFixture.hpp"
#include "Support/TestDatabase.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr const char* kService = "halvorn-mobile-services";  // the application name of the service's sessions

// Waits for what the service does, never for a time: `limit` only ends a test whose service never gets there.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

std::vector<std::string> linesOf(const std::string& output) {
    std::vector<std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool hasLine(const std::string& output, const std::regex& line) {
    for (auto& l : linesOf(output))
        if (std::regex_match(l, line)) return true;
    return false;
}

// A session left in a transaction that read an unrelated table: a dump, a forgotten psql.
struct SnapshotHolder {
    explicit SnapshotHolder(TestDatabase& db, const std::string& name = "snapshot-holder") : sql(db.server(), db.name()) {
        sql.query("SET application_name = '" + name + "'");
        pid = sql.scalar("SELECT pg_backend_pid()");
        sql.query("BEGIN ISOLATION LEVEL REPEATABLE READ");
        sql.query("SELECT count(*) FROM \"fuel\"");
    }
    void end() { sql.query("COMMIT"); }
    SqlConnection sql;
    std::string pid;
};

// The line of a build that has waited for the sessions named, each as `named` gives it.
std::regex waitLine(const std::vector<std::string>& named) {
    std::string sessions;
    for (auto& n : named) sessions += (sessions.empty() ? "" : "; ") + n;
    return std::regex("^\\[ WARNING \\] Building index \"[^\"]+\" on \"[^\"]+\" \\(\"[^\"]+\"\\) has waited [0-9]+ s "
                      "for other sessions to end their transactions: " + sessions + "$");
}

const std::string kUtc = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC";

// How the wait line names a session of the test's own role, idle in a transaction.
std::string idleHolder(const std::string& pid, const std::string& application) {
    return "pid " + pid + " \\(user \"[^\"]+\", client 127\\.0\\.0\\.1, application \"" + application +
           "\", idle in transaction since " + kUtc + ", in a transaction since " + kUtc + "\\)";
}

// A start (`Run routes`) on a database that lacks its plain indexes, begun while the holder's snapshot is
// open, so that its first build waits for the holder. `before` runs before the start, once the holder's
// session is open.
struct HeldStart {
    explicit HeldStart(const std::string& prefix, const std::function<void(TestDatabase&)>& before = nullptr)
        : older(prefix), sql(older.db.sql()), missing(dropPlainIndexes(sql)), holder(older.db) {
        if (before) before(older.db);
        ServiceOptions routes;
        routes.args = {"routes"};
        routes.waitForBanner = false;
        start = std::make_unique<ServiceProcess>(older.db, routes);
    }
    // The server process of the start's build, while it waits for the holder ("" when there is none).
    std::string waitingBuild() {
        return sql.scalar("SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                          "AND application_name = $1 AND query LIKE 'CREATE INDEX CONCURRENTLY %' "
                          "AND $2::int = ANY (pg_blocking_pids(pid))",
                          {kService, holder.pid});
    }
    std::string serviceSessions() {
        return sql.scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                          "AND application_name = $1",
                          {kService});
    }
    std::vector<std::string> invalidIndexes() {
        std::vector<std::string> out;
        for (auto& r : sql.query("SELECT c.relname FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                                 "WHERE c.relnamespace = 'public'::regnamespace AND NOT i.indisvalid"))
            out.push_back(*r[0]);
        return out;
    }
    // After the holder ended: the next start builds what is left, the cut-short build again, and the
    // database has exactly the indexes of a fresh one.
    void expectTheNextStartCompletes(const std::vector<std::string>& cutShort) {
        auto next = runService(&older.db, {"routes"});
        ASSERT_EQ(next.status, 0) << next.output;
        auto built = builtIndexes(next.output);
        for (auto& name : cutShort) {
            auto it = built.find(name);
            ASSERT_NE(it, built.end()) << name << " was not built again:\n" << next.output;
            EXPECT_EQ(it->second, ", in place of an invalid one");
        }
        EXPECT_EQ(indexesOf(sql), older.complete);
        EXPECT_EQ(migrationLog(sql), older.log);
    }

    MigratedDatabase older;
    SqlConnection& sql;
    std::multiset<std::string> missing;
    SnapshotHolder holder;
    std::unique_ptr<ServiceProcess> start;
};

std::string advisoryLock(SqlConnection& sql, const char* function, std::int64_t key) {
    return sql.scalar(std::string("SELECT ") + function + "(" + std::to_string(key) + ")::text");
}

TEST(IndexBuilds, AWaitingBuildNamesWhomItWaitsForAndHoldsNoLockThatTheEarlierVersionWaitsFor) {
    HeldStart held("heldwait");
    const std::regex waiting = waitLine({idleHolder(held.holder.pid, "snapshot-holder")});
    ASSERT_TRUE(eventually([&] { return hasLine(held.start->output(), waiting); })) << held.start->output();
    ASSERT_NE(held.waitingBuild(), "");

    // An instance of the earlier version starts now: it waits for the migrations' lock inside
    // pg_advisory_lock, holding a snapshot that the build would wait for. It gets the lock at once, and
    // gives it back once it found nothing to migrate. (The lock timeout only ends a test that fails.)
    SqlConnection earlier(held.older.db.server(), held.older.db.name());
    earlier.query("SET lock_timeout = '60s'");
    EXPECT_EQ(earlier.tryExec("SELECT pg_advisory_lock(" + std::to_string(fw::orm::kMigrationsLockKey) + ")"), "");
    EXPECT_EQ(advisoryLock(earlier, "pg_advisory_unlock", fw::orm::kMigrationsLockKey), "true");

    // The build keeps waiting for the holder, and ends with it.
    EXPECT_NE(held.waitingBuild(), "");
    EXPECT_TRUE(held.start->running());
    held.holder.end();
    EXPECT_EQ(held.start->waitExit(120), 0) << held.start->output();
    const std::string output = held.start->output();
    EXPECT_EQ(output.find("40P01"), std::string::npos) << output;
    EXPECT_EQ(namesOf(builtIndexes(output)), held.missing);
    EXPECT_EQ(indexesOf(held.sql), held.older.complete);
}

TEST(IndexBuilds, AStartKilledWhileItsBuildWaitsLeavesNothingOfItsOwnWaiting) {
    HeldStart held("heldkill");
    ASSERT_TRUE(eventually([&] { return !held.waitingBuild().empty(); })) << held.start->output();
    held.start->stop(9);

    // Its server processes notice that it is gone and end, with the builds' lock and the build.
    EXPECT_TRUE(eventually([&] { return held.serviceSessions() == "0"; }, 30s))
        << held.sql.scalar("SELECT string_agg(pid || ' ' || state || ' ' || query, E'\\n') FROM pg_stat_activity "
                           "WHERE application_name = $1",
                           {kService});
    EXPECT_EQ(advisoryLock(held.sql, "pg_try_advisory_lock", fw::orm::kIndexBuildsLockKey), "true");
    EXPECT_EQ(advisoryLock(held.sql, "pg_advisory_unlock", fw::orm::kIndexBuildsLockKey), "true");
    auto cutShort = held.invalidIndexes();
    EXPECT_EQ(cutShort.size(), 1u);

    held.holder.end();
    held.expectTheNextStartCompletes(cutShort);
}

TEST(IndexBuilds, ABuildWhoseSessionIsCutEndsTheStartAndLeavesItsLeftoverToTheNextStart) {
    HeldStart held("heldcut");
    std::string build;
    ASSERT_TRUE(eventually([&] { return !(build = held.waitingBuild()).empty(); })) << held.start->output();
    held.sql.query("SELECT pg_terminate_backend($1)", {build});
    ASSERT_EQ(held.start->waitExit(60), 1) << held.start->output();

    // The line says why, as the server said it. Nothing is sent after the failure, on any connection: another
    // instance may hold the builds' lock by then and be building that very index.
    auto lines = linesOf(held.start->output());
    const std::regex failed("^\\[ ERROR \\] Building index \"[^\"]+\" failed: database connection to server at "
                            "\"[^\"]+\", port [0-9]+ lost: server error 57P01: terminating connection due to "
                            "administrator command$");
    auto at = std::find_if(lines.begin(), lines.end(), [&](auto& l) { return std::regex_match(l, failed); });
    ASSERT_NE(at, lines.end()) << held.start->output();
    for (auto it = at; it != lines.end(); ++it) EXPECT_EQ(it->rfind("[ DEBUG ]", 0), std::string::npos) << *it;
    auto leftover = held.invalidIndexes();
    EXPECT_EQ(leftover.size(), 1u) << "the leftover of the cut build is not dropped";

    held.holder.end();
    held.expectTheNextStartCompletes(leftover);
}

// Time-outs that the role sets for its sessions, as is common practice, do not end the start: builds that
// wait seconds for a snapshot complete under a 50 ms statement time-out and a 1 s lock time-out.
TEST(IndexBuilds, TheRolesTimeOutsDoNotEndTheStart) {
    HeldStart held("roletimeouts", [](TestDatabase& db) {
        db.sql().query("ALTER ROLE CURRENT_USER IN DATABASE \"" + db.name() + "\" SET statement_timeout = '50ms'");
        db.sql().query("ALTER ROLE CURRENT_USER IN DATABASE \"" + db.name() + "\" SET lock_timeout = '1s'");
    });
    // Past both time-outs: the build has waited 5 s when it says so.
    ASSERT_TRUE(eventually([&] { return hasLine(held.start->output(), waitLine({idleHolder(held.holder.pid, "snapshot-holder")})); }))
        << held.start->output();
    held.holder.end();
    EXPECT_EQ(held.start->waitExit(120), 0) << held.start->output();
    EXPECT_EQ(namesOf(builtIndexes(held.start->output())), held.missing);
    EXPECT_EQ(indexesOf(held.sql), held.older.complete);
}

// A build waits for every transaction older than itself, one after the other: its line names them all at
// once, not only the one it is blocked on at the moment. A session in a transaction that holds no snapshot
// (one that read in READ COMMITTED with the simple query protocol, as psql does) holds no build, and is not
// named.
TEST(IndexBuilds, AWaitingBuildNamesEverySessionItWaitsFor) {
    SqlConnection* idle = nullptr;
    std::unique_ptr<SnapshotHolder> second;
    std::unique_ptr<SqlConnection> readCommitted;
    HeldStart held("heldtwo", [&](TestDatabase& db) {
        second = std::make_unique<SnapshotHolder>(db, "second-holder");
        readCommitted = std::make_unique<SqlConnection>(db.server(), db.name());
        idle = readCommitted.get();
        // As psql does it: once the simple query protocol's statement is done, the session holds no snapshot.
        idle->simple("SET application_name = 'read-committed'");
        idle->simple("BEGIN");
        idle->simple("SELECT 1");
    });
    std::vector<std::string> both = {idleHolder(held.holder.pid, "snapshot-holder"), idleHolder(second->pid, "second-holder")};
    if (std::stoi(second->pid) < std::stoi(held.holder.pid)) std::swap(both[0], both[1]);
    ASSERT_TRUE(eventually([&] { return hasLine(held.start->output(), waitLine(both)); })) << held.start->output();
    EXPECT_EQ(held.start->output().find("read-committed"), std::string::npos) << held.start->output();
    held.holder.end();
    second->end();
    idle->simple("COMMIT");
    EXPECT_EQ(held.start->waitExit(120), 0) << held.start->output();
    EXPECT_EQ(indexesOf(held.sql), held.older.complete);
}

// A start that waits for another instance's lock names the session that holds it, so that an operator can
// tell an instance at work from one whose host is gone.
TEST(IndexBuilds, AWaitForAnotherInstancesLockNamesItsHolder) {
    MigratedDatabase older("lockheld");
    SqlConnection holder(older.db.server(), older.db.name());
    holder.query("SET application_name = 'lock-holder'");
    const std::string pid = holder.scalar("SELECT pg_backend_pid()");
    ASSERT_EQ(advisoryLock(holder, "pg_try_advisory_lock", fw::orm::kMigrationsLockKey), "true");
    ServiceOptions routes;
    routes.args = {"routes"};
    routes.waitForBanner = false;
    ServiceProcess start(older.db, routes);
    const std::regex named("^\\[ WARNING \\] Waiting for another instance to finish its migrations has taken [0-9]+ s: "
                           "its lock is held by pid " + pid + " \\(user \"[^\"]+\", client 127\\.0\\.0\\.1, "
                           "application \"lock-holder\", idle since " + kUtc + "\\)$");
    ASSERT_TRUE(eventually([&] { return hasLine(start.output(), named); })) << start.output();
    EXPECT_TRUE(start.running());
    EXPECT_EQ(advisoryLock(holder, "pg_advisory_unlock", fw::orm::kMigrationsLockKey), "true");
    EXPECT_EQ(start.waitExit(60), 0) << start.output();
}

// A role of its own for the service, dropped after the database that it owns.
struct OwnRole {
    OwnRole(const std::string& name, const std::string& password) : name(name), password(password) {
        SqlConnection admin(PgServer::fromEnv(), "postgres");
        admin.query("CREATE ROLE \"" + name + "\" LOGIN PASSWORD '" + password + "'");
    }
    ~OwnRole() {
        SqlConnection admin(PgServer::fromEnv(), "postgres");
        admin.tryExec("DROP ROLE IF EXISTS \"" + name + "\"");
    }
    PgServer server() const {
        PgServer s = PgServer::fromEnv();
        s.user = name;
        s.password = password;
        return s;
    }
    std::map<std::string, std::string> env() const { return {{"DATABASE_USERNAME", name}, {"DATABASE_PASSWORD", password}}; }
    std::string name, password;
};

// A role that may not see other roles' sessions in full (no pg_read_all_stats) names those it waits for as
// far as it sees them, and says how many more it may not see, and what shows them.
TEST(IndexBuilds, AWaitSaysHowManySessionsTheRoleMayNotSee) {
    OwnRole role("builder_" + std::to_string(::getpid()), "builder-secret");
    TestDatabase db("unseen");
    SqlConnection& sql = db.sql();
    sql.query("ALTER DATABASE \"" + db.name() + "\" OWNER TO \"" + role.name + "\"");
    const auto first = runService(&db, {"routes"}, role.env());
    ASSERT_EQ(first.status, 0) << first.output;
    const auto complete = indexesOf(sql);
    const auto missing = dropPlainIndexes(sql);

    // One snapshot holder of the service's own role, two of another.
    SqlConnection own(role.server(), db.name());
    own.query("SET application_name = 'own-holder'");
    const std::string ownPid = own.scalar("SELECT pg_backend_pid()");
    own.query("BEGIN ISOLATION LEVEL REPEATABLE READ");
    own.query("SELECT count(*) FROM \"fuel\"");
    SnapshotHolder other1(db, "other-1"), other2(db, "other-2");

    ServiceOptions routes;
    routes.args = {"routes"};
    routes.env = role.env();
    routes.waitForBanner = false;
    ServiceProcess start(db, routes);
    const std::regex waited("^\\[ WARNING \\] Building index \"[^\"]+\" on \"[^\"]+\" \\(\"[^\"]+\"\\) has waited [0-9]+ s "
                            "for other sessions to end their transactions: (.*)$");
    std::smatch m;
    std::string named;
    ASSERT_TRUE(eventually([&] {
        for (auto& l : linesOf(start.output()))
            if (std::regex_match(l, m, waited)) {
                named = m[1];
                return true;
            }
        return false;
    })) << start.output();
    EXPECT_TRUE(std::regex_search(named, std::regex(idleHolder(ownPid, "own-holder")))) << named;
    // The other role's holders: the one the build is blocked on, if it is one of them, is named as far as
    // this role sees it; the rest are counted.
    int namedOthers = 0;
    for (auto* other : {&other1, &other2})
        if (named.find("pid " + other->pid + " (") != std::string::npos) {
            ++namedOthers;
            EXPECT_NE(named.find("pid " + other->pid + " (user \"" + PgServer::fromEnv().user +
                                 "\", application \"" + (other == &other1 ? "other-1" : "other-2") +
                                 "\", its state not shown to this role)"),
                      std::string::npos)
                << named;
        }
    const int unseen = 2 - namedOthers;
    EXPECT_NE(named.find("; and " + std::to_string(unseen) + (unseen == 1 ? " session" : " sessions") +
                         " that this role may not see (membership in pg_read_all_stats shows them)"),
              std::string::npos)
        << named;

    own.query("COMMIT");
    other1.end();
    other2.end();
    EXPECT_EQ(start.waitExit(120), 0) << start.output();
    EXPECT_EQ(namesOf(builtIndexes(start.output())), missing);
    EXPECT_EQ(indexesOf(sql), complete);
}

// The start's session ended by the server while the start waits for the migrations' lock: the start stops,
// and its line names the server and the server's reason.
TEST(IndexBuilds, AStartWhoseSessionIsEndedWhileItWaitsSaysWhereAndWhy) {
    MigratedDatabase older("lockended");
    SqlConnection holder(older.db.server(), older.db.name());
    ASSERT_EQ(advisoryLock(holder, "pg_try_advisory_lock", fw::orm::kMigrationsLockKey), "true");
    ServiceOptions routes;
    routes.args = {"routes"};
    routes.waitForBanner = false;
    ServiceProcess start(older.db, routes);
    ASSERT_TRUE(eventually([&] { return start.output().find("finish its migrations") != std::string::npos; }))
        << start.output();
    holder.query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
                 "AND application_name = $1",
                 {kService});
    EXPECT_EQ(start.waitExit(60), 1) << start.output();
    const std::regex told("^\\[ WARNING \\] database: (the session has ended: )?database connection to server at "
                          "\"[^\"]+\", port [0-9]+ lost: server error 57P01: terminating connection due to "
                          "administrator command$");
    EXPECT_TRUE(hasLine(start.output(), told)) << start.output();
    EXPECT_EQ(advisoryLock(holder, "pg_advisory_unlock", fw::orm::kMigrationsLockKey), "true");
}

// A unique index, a constraint's index and a table under the names that the service's indexes have: each is
// told of once at every start and left as it is, and the start goes on and serves.
TEST(IndexBuilds, ANameTakenByWhatTheServiceDidNotMakeIsLeftAlone) {
    MigratedDatabase older("taken");
    SqlConnection& sql = older.db.sql();
    sql.query("DROP INDEX \"user_username_idx\"");
    sql.query("CREATE UNIQUE INDEX \"user_username_idx\" ON \"user\" (\"username\")");
    sql.query("DROP INDEX \"workOrder_fuelId_idx\"");
    sql.query("ALTER TABLE \"workOrder\" ADD CONSTRAINT \"workOrder_fuelId_idx\" UNIQUE (\"fuelId\")");
    sql.query("DROP INDEX \"model_makeId_idx\"");
    sql.query("CREATE TABLE \"model_makeId_idx\" (\"x\" INT)");
    const auto before = indexesOf(sql);
    const std::string leftAlone = ", which is left as it is";
    const std::vector<std::string> warnings = {
        "[ WARNING ] Index \"user_username_idx\" on \"user\" (\"username\") is not built: its name is taken by a "
        "unique index (CREATE UNIQUE INDEX user_username_idx ON public.\"user\" USING btree (username))" + leftAlone,
        "[ WARNING ] Index \"workOrder_fuelId_idx\" on \"workOrder\" (\"fuelId\") is not built: its name is taken "
        "by the index of constraint \"workOrder_fuelId_idx\" (UNIQUE (\"fuelId\"))" + leftAlone,
        "[ WARNING ] Index \"model_makeId_idx\" on \"model\" (\"makeId\") is not built: its name is taken by a "
        "table" + leftAlone,
    };

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        ServiceProcess svc(older.db);
        EXPECT_EQ(svc.get("/api/v2.0/fuels").status, 200u);
        const std::string output = svc.output();
        auto lines = linesOf(output);
        for (auto& warning : warnings) EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), 1) << output;
        EXPECT_TRUE(builtIndexes(output).empty()) << output;
        EXPECT_EQ(output.find("DROP INDEX"), std::string::npos) << output;
        EXPECT_EQ(indexesOf(sql), before);
    }
    // The uniqueness that the hand-made index gives is still there.
    const std::string insert = "INSERT INTO \"user\" (\"username\", \"createDate\", \"updateDate\") VALUES ('twice', now(), now())";
    EXPECT_EQ(sql.tryExec(insert), "");
    EXPECT_NE(sql.tryExec(insert).find("user_username_idx"), std::string::npos);
    EXPECT_EQ(sql.scalar("SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE conname = 'workOrder_fuelId_idx'"),
              "UNIQUE (\"fuelId\")");
}

}  // namespace

// Behind PgBouncer in session mode, with its defaults: the start's session makes its settings by statements
// (the pooler refuses them in the startup packet), so a role's time-out of 20 ms ends none of the start's
// statements; it knows its own server process (not the pooler's stand-in for it), so that a waiting build
// names whom it waits for. Then the service serves through it, and a read that a lock holds up is ended at
// the role's shorter limit and answered in time.
TEST(PgBouncerSessionMode, AStartBuildsThroughItUnderTheRolesTimeOutsAndTheServiceServesThroughIt) {
    PgBouncer bouncer(PgServer::fromEnv());
    if (!bouncer.unavailable().empty()) GTEST_SKIP() << bouncer.unavailable();
    MigratedDatabase older("pooled");
    SqlConnection& sql = older.db.sql();
    const auto missing = dropPlainIndexes(sql);
    sql.query("ALTER ROLE CURRENT_USER IN DATABASE \"" + older.db.name() + "\" SET statement_timeout = '20ms'");
    const std::map<std::string, std::string> pooled = {{"DATABASE_HOST", bouncer.server().host},
                                                       {"DATABASE_PORT", bouncer.server().port}};
    {
        SnapshotHolder holder(older.db);
        ServiceOptions routes;
        routes.args = {"routes"};
        routes.env = pooled;
        routes.waitForBanner = false;
        ServiceProcess start(older.db, routes);
        const std::regex waiting = waitLine({idleHolder(holder.pid, "snapshot-holder")});
        EXPECT_TRUE(eventually([&] { return hasLine(start.output(), waiting); })) << start.output();
        holder.end();
        ASSERT_EQ(start.waitExit(120), 0) << start.output() << bouncer.log();
        EXPECT_EQ(namesOf(builtIndexes(start.output())), missing);
        EXPECT_EQ(indexesOf(sql), older.complete);
    }

    // The role's limit for the requests that follow; the pooler's server connections opened under the earlier
    // one go.
    sql.query("ALTER ROLE CURRENT_USER IN DATABASE \"" + older.db.name() + "\" SET statement_timeout = '1s'");
    sql.query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
              "AND pid <> pg_backend_pid()");
    ServiceOptions serve;
    serve.env = pooled;
    ServiceProcess svc(older.db, serve);
    auto made = svc.post("/api/v2.0/fuels", R"({"name":"pooled"})");
    ASSERT_EQ(made.status, 201u) << made.body;
    const std::string read = "/api/v2.0/fuels/" + svc.token(std::to_string(made.json().at("id").as_int64()));
    EXPECT_EQ(svc.get(read).status, 200u);
    EXPECT_EQ(svc.get("/api/v2.0/fuels").status, 200u);
    {
        SqlConnection locker(older.db.server(), older.db.name());
        locker.query("BEGIN");
        locker.query("LOCK TABLE \"fuel\" IN ACCESS EXCLUSIVE MODE");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(svc.get(read).status, 502u);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the role's limit of 1 s, not the service's 10 s";
        locker.query("ROLLBACK");
    }
    EXPECT_EQ(svc.get(read).status, 200u);
    EXPECT_EQ(svc.stop(15), 0) << svc.output();
}
