// The PostgreSQL client on its own: what a failure says (and what it keeps out of the log), and how an outage
// is logged.

#include "Framework/Core/Log.hpp"
#include "Framework/Core/Loops.hpp"
#include "Framework/Db/Failure.hpp"
#include "Framework/Db/Pg.hpp"
#include "Support/Frozen.hpp"
#include "Support/PrivateServers.hpp"
#include "Support/ServiceFixture.hpp"
#include "Support/TcpProxy.hpp"
#include "Support/TestDatabase.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using testsupport::TestDatabase;

namespace {

// Warning lines (and worse) logged while a test runs.
struct Warnings {
    static inline std::mutex mutex;
    static inline std::vector<std::string> lines;
    static void hook(fw::log::Level level, std::string_view line) {
        if (level < fw::log::Level::Warning) return;
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    }
    static std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

fw::pg::Settings settingsFor(const TestDatabase& db) { return db.clientSettings(); }

// The failure's text, or "" when the batch succeeded.
boost::asio::awaitable<std::string> failureOf(fw::pg::Database& d, fw::pg::Statement st,
                                              fw::pg::Access access = fw::pg::Access::ReadWrite) {
    try {
        co_await d.execute(fw::pg::batchOf(std::move(st)), fw::log::requestLogger(), access);
        co_return "";
    } catch (const fw::pg::Error& e) {
        co_return e.what();
    }
}

// The first column of the first row of a statement's result, read as an integer.
boost::asio::awaitable<std::int64_t> firstNumber(fw::pg::Database& d, std::string sql) {
    auto batch = fw::pg::batchOf(fw::pg::Statement{std::move(sql)});
    auto results = co_await d.execute(std::move(batch), fw::log::requestLogger());
    co_return results.at(0).int64(0, 0);
}

// A host name lookup that the test holds: the first one waits until released, the later ones answer at once.
struct HeldLookup {
    std::promise<void> started;
    std::unique_ptr<boost::asio::steady_timer> gate;  // on the client's loop
    bool first = true;

    static boost::asio::awaitable<std::string> lookup(HeldLookup* self) {
        if (self->first) {
            self->first = false;
            self->gate = std::make_unique<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor,
                                                                     boost::asio::steady_timer::time_point::max());
            self->started.set_value();
            boost::system::error_code ec;
            co_await self->gate->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        }
        co_return "127.0.0.1";
    }
    void release(boost::asio::io_context& loop) {
        std::promise<void> done;
        boost::asio::post(loop, [&] {
            gate->cancel();
            done.set_value();
        });
        done.get_future().wait();
    }
};

class DatabaseClient : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard lock(Warnings::mutex);
            Warnings::lines.clear();
        }
        fw::log::setLineHook(&Warnings::hook);
    }
    void TearDown() override { fw::log::setLineHook(nullptr); }

    template <class T>
    T run(boost::asio::awaitable<T> a) {
        return boost::asio::co_spawn(loops_.loop(0), std::move(a), boost::asio::use_future).get();
    }

    fw::EventLoopGroup loops_{1};
};

}  // namespace

TEST_F(DatabaseClient, FailuresTellTheirCauseButNoBoundValue) {
    TestDatabase db("dbc");
    db.sql().query("CREATE TABLE \"uniq\" (\"name\" TEXT UNIQUE)");
    db.sql().query("INSERT INTO \"uniq\" VALUES ('taken-SECRET')");
    fw::pg::Database d(loops_, settingsFor(db));

    struct Case {
        const char* sql;
        std::string param;
        const char* cause;  // the whole text of the failure
    };
    const std::vector<Case> cases = {
        // The server's message quotes the value ("invalid input syntax for type bigint: ..."): code only.
        {"SELECT $1::bigint", "no-number-SECRET",
         "server error 22P02 (its message may quote a bound value and is left out)"},
        // The message names the constraint; its DETAIL line, which holds the value, is left out.
        {"INSERT INTO \"uniq\" VALUES ($1)", "taken-SECRET",
         "server error 23505: duplicate key value violates unique constraint \"uniq_name_key\""},
        {"SELECT \"name\" FROM \"nowhere\" WHERE \"name\" = $1", "any-SECRET",
         "server error 42P01: relation \"nowhere\" does not exist"},
        // Text with a NUL byte would be cut short on its way; it is refused whole instead.
        {"INSERT INTO \"uniq\" VALUES ($1)", std::string("cut\0SECRET", 10),
         "server error 22021 (a parameter holds a NUL byte, which text cannot carry)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto failure = run(failureOf(d, fw::pg::Statement{c.sql, {c.param}}));
        EXPECT_EQ(failure, c.cause);
    }
    EXPECT_EQ(db.sql().scalar("SELECT COUNT(*) FROM \"uniq\""), "1") << "nothing was stored, not even a cut text";

    auto warnings = Warnings::taken();
    ASSERT_EQ(warnings.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(warnings[i], std::string("database: ") + cases[i].cause);
        EXPECT_EQ(warnings[i].find("SECRET"), std::string::npos) << warnings[i];
    }
    // A working database still answers on the same connection.
    EXPECT_EQ(run(failureOf(d, fw::pg::Statement{"SELECT 1"})), "");
}

// libpq's messages as they are written over several lines, each as the one log line it becomes.
TEST(DatabaseFailureText, LibpqLinesBecomeOneLineOfSentences) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"connection to server at \"127.0.0.1\", port 5432 failed: Connection refused\n\tIs the server running on "
         "that host and accepting TCP/IP connections?\n",
         "connection to server at \"127.0.0.1\", port 5432 failed: Connection refused. Is the server running on that "
         "host and accepting TCP/IP connections?"},
        {"server closed the connection unexpectedly\n\tThis probably means the server terminated abnormally\n\tbefore "
         "or while processing the request.\n",
         "server closed the connection unexpectedly. This probably means the server terminated abnormally before or "
         "while processing the request."},
        {"failed: FATAL:  password authentication failed for user \"x\"\r\n",
         "failed: FATAL: password authentication failed for user \"x\""},
        {"first line.\nSecond line", "first line. Second line"},
        {"  Leading and  Inner  blanks ", "Leading and Inner blanks"},
        {"", ""},
    };
    for (const auto& [text, line] : cases) EXPECT_EQ(fw::pg::oneLine(text), line) << text;
}

TEST_F(DatabaseClient, AnOutageIsLoggedOnceASecondWithItsCount) {
    fw::pg::Settings s;
    s.host = "127.0.0.1";
    s.port = testsupport::freePort();  // nothing listens there
    s.user = "nobody";
    s.database = "nothing";
    fw::pg::Database d(loops_, s);

    constexpr int kFailures = 300;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFailures; ++i) {
        auto failure = run(failureOf(d, fw::pg::Statement{"SELECT 1"}));
        ASSERT_EQ(failure.rfind("could not connect to the database: connection to server at \"127.0.0.1\", port " +
                                    std::to_string(s.port) + " failed: Connection refused. Is the server running on that host",
                                0),
                  0u)
            << failure;
    }
    auto burst = std::chrono::steady_clock::now() - start;

    // The repeats are counted and written within a second of the last one.
    const std::regex counted(R"(^database: could not connect .* \((\d+) more times since the last report\)$)");
    auto total = [&](std::vector<std::string>& lines) {
        int n = 0;
        for (auto& l : lines) {
            std::smatch m;
            if (std::regex_match(l, m, counted))
                n += std::stoi(m[1]);
            else if (l.rfind("database: could not connect", 0) == 0)
                ++n;
        }
        return n;
    };
    // Waited for rather than timed: on a busy machine the loop's once-a-second report can come late.
    std::vector<std::string> lines;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);;) {
        lines = Warnings::taken();
        if (total(lines) >= kFailures || std::chrono::steady_clock::now() > until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(total(lines), kFailures);
    // One line at once, then at most one a second: during the burst and for what was left at its end.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(burst).count();
    EXPECT_GE(lines.size(), 2u);
    EXPECT_LE(lines.size(), static_cast<std::size_t>(seconds + 3)) << "burst of " << seconds << " s";
    for (auto& l : lines) EXPECT_EQ(l.find("\n"), std::string::npos) << "one line each: " << l;
}

// A statement that runs past the limit is ended by the server itself: the request fails with the server's
// cause, and the connection serves on, one-off statements included.
TEST_F(DatabaseClient, TheServerEndsAStatementAtTheLimitAndTheConnectionServesOn) {
    TestDatabase db("dbw");
    auto s = settingsFor(db);
    s.requestLimit = std::chrono::milliseconds(300);
    fw::pg::Database d(loops_, s);
    const std::string timedOut = "server error 57014: canceling statement due to statement timeout";
    const auto pid = run(firstNumber(d, "SELECT pg_backend_pid()"));
    EXPECT_EQ(run(failureOf(d, fw::pg::Statement{"SELECT pg_sleep(60)"})), timedOut);
    EXPECT_EQ(run(failureOf(d, fw::pg::Statement{"SELECT pg_sleep(60)", {}, false})), timedOut);
    EXPECT_EQ(run(firstNumber(d, "SELECT pg_backend_pid()")), pid) << "the same connection";
}

// Shorter limits that the role or the database sets for its sessions are kept.
TEST_F(DatabaseClient, ShorterLimitsOfTheRoleStayInForce) {
    TestDatabase db("dbrole");
    db.sql().query("CREATE TABLE \"held\" (\"n\" INT)");
    db.sql().query("ALTER ROLE CURRENT_USER IN DATABASE \"" + db.name() + "\" SET statement_timeout = '200ms'");
    db.sql().query("ALTER DATABASE \"" + db.name() + "\" SET lock_timeout = '100ms'");
    fw::pg::Database d(loops_, settingsFor(db));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(failureOf(d, fw::pg::Statement{"SELECT pg_sleep(5)"})),
              "server error 57014: canceling statement due to statement timeout");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    testsupport::SqlConnection holder(db.server(), db.name());
    holder.query("BEGIN");
    holder.query("LOCK TABLE \"held\" IN ACCESS EXCLUSIVE MODE");
    EXPECT_EQ(run(failureOf(d, fw::pg::Statement{"SELECT * FROM \"held\""})),
              "server error 55P03: canceling statement due to lock timeout");
    holder.query("ROLLBACK");
    EXPECT_EQ(run(failureOf(d, fw::pg::Statement{"SELECT * FROM \"held\""})), "");
}

// A role's idle_session_timeout would end the loop's connection between two requests, as the next one goes
// out; the service's connections keep no transaction open while they idle, and stay.
TEST_F(DatabaseClient, ARolesIdleSessionTimeoutEndsNoConnectionOfRequests) {
    TestDatabase db("dbidle");
    db.sql().query("CREATE TABLE \"w\" (\"n\" INT)");
    db.sql().query("ALTER ROLE CURRENT_USER IN DATABASE \"" + db.name() + "\" SET idle_session_timeout = '100ms'");
    fw::pg::Database d(loops_, settingsFor(db));
    const auto pid = run(firstNumber(d, "SELECT pg_backend_pid()"));
    for (int n = 0; n < 5; ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(run(failureOf(d, fw::pg::Statement{"INSERT INTO \"w\" VALUES ($1)", {std::to_string(n)}})), "");
    }
    EXPECT_EQ(run(firstNumber(d, "SELECT pg_backend_pid()")), pid) << "the same connection";
    EXPECT_EQ(db.sql().scalar("SELECT count(*) FROM \"w\""), "5");
}

// A server that says nothing at all: a batch fails at its limit and margin, counted from when it was handed
// to the client, also behind a slower one; the silent connection is given up and the next one serves.
TEST_F(DatabaseClient, ABatchFailsAtItsLimitAndMarginAndASilentConnectionIsGivenUp) {
    using testsupport::TcpProxy;
    using Clock = std::chrono::steady_clock;
    TestDatabase db("dbdue");
    TcpProxy proxy(db.server().host, std::stoi(db.server().port));
    auto s = settingsFor(db);
    s.host = "127.0.0.1";
    s.port = proxy.port();
    s.requestLimit = std::chrono::seconds(2);
    s.answerMargin = std::chrono::seconds(1);
    fw::pg::Database d(loops_, s);
    const std::string server = "server at \"127.0.0.1\", port " + std::to_string(proxy.port());
    const std::string gaveUp = "the " + server + " did not answer for 3 s, and its connection was given up";
    const auto due = s.requestLimit + s.answerMargin;
    // Well past the limit, yet far beyond how late a busy machine runs a timer.
    const auto late = due + std::chrono::milliseconds(1500);
    const auto silent = run(firstNumber(d, "SELECT pg_backend_pid()"));

    {
        SCOPED_TRACE("the server's answers are held back");
        proxy.setMode(TcpProxy::Mode::HoldAnswers);
        const auto start = Clock::now();
        EXPECT_EQ(run(failureOf(d, fw::pg::Statement{"SELECT 1"}, fw::pg::Access::ReadOnly)), gaveUp);
        const auto took = Clock::now() - start;
        EXPECT_GE(took, due);
        EXPECT_LT(took, late);
    }
    proxy.setMode(TcpProxy::Mode::Forward);
    const auto lines = Warnings::taken();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "database: " + gaveUp), lines.end());
    const auto pid = run(firstNumber(d, "SELECT pg_backend_pid()"));
    EXPECT_NE(pid, silent);
    {
        SCOPED_TRACE("behind a statement that takes most of the limit");
        const auto start = Clock::now();
        auto slow = boost::asio::co_spawn(
            loops_.loop(0), failureOf(d, fw::pg::Statement{"SELECT pg_sleep(1.5)"}, fw::pg::Access::ReadOnly),
            boost::asio::use_future);
        auto stuck = boost::asio::co_spawn(
            loops_.loop(0), failureOf(d, fw::pg::Statement{"SELECT pg_sleep(60)"}, fw::pg::Access::ReadOnly),
            boost::asio::use_future);
        EXPECT_EQ(stuck.get(), "no answer from the " + server + " after 3 s: the batch fails, and its connection serves on");
        const auto took = Clock::now() - start;
        EXPECT_GE(took, due);
        EXPECT_LT(took, late) << "counted from when it was handed over, not from when the slower one was answered";
        slow.wait();
    }
    // The server went on answering meanwhile: its connection was kept.
    EXPECT_EQ(run(firstNumber(d, "SELECT pg_backend_pid()")), pid);
}

// Writes to a server whose process is frozen: the connection is given up after the limit and margin of
// silence, and the connection opened at once in its place ends that process (and says so), so that it runs
// none of them when it goes on, not even the one still within its limit; each is answered as failed.
TEST_F(DatabaseClient, AFrozenServerCommitsNothingThatWasAnsweredAsFailed) {
    TestDatabase db("dbfrozen");
    db.sql().query("CREATE TABLE \"w\" (\"n\" INT)");
    auto s = settingsFor(db);
    s.requestLimit = std::chrono::seconds(4);
    s.answerMargin = std::chrono::seconds(1);
    fw::pg::Database d(loops_, s);
    const auto pid = run(firstNumber(d, "SELECT pg_backend_pid()"));
    const std::string server = "server at \"" + s.host + "\", port " + std::to_string(s.port);
    auto insert = [&](int n) {
        return boost::asio::co_spawn(
            loops_.loop(0), failureOf(d, fw::pg::Statement{"INSERT INTO \"w\" VALUES ($1)", {std::to_string(n)}}),
            boost::asio::use_future);
    };
    {
        testsupport::Frozen frozen({static_cast<int>(pid)});
        auto early = insert(1);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        auto inTime = insert(2);  // its limit ends 2 s after the early one's margin
        EXPECT_EQ(early.get(), "the " + server + " did not answer for 5 s, and its connection was given up");
        const std::string ended = "database: ended server process " + std::to_string(pid) + " of the connection to the " +
                                  server + " that was given up";
        auto logged = [&] {
            auto lines = Warnings::taken();
            return std::find(lines.begin(), lines.end(), ended) != lines.end();
        };
        for (int i = 0; i < 600 && !logged(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(logged()) << "while the process is still frozen";
        frozen.thaw();
        EXPECT_EQ(inTime.get(), "database connection to " + server +
                                    " lost: server error 57P01: terminating connection due to administrator command");
    }
    EXPECT_EQ(db.sql().scalar("SELECT count(*) FROM \"w\""), "0");
    for (auto& line : Warnings::taken()) EXPECT_EQ(line.find("was committed"), std::string::npos) << line;
    EXPECT_EQ(run(failureOf(d, fw::pg::Statement{"SELECT 1"})), "");
}

// A server that stops after it answered the batch ahead: the write at the front is canceled half a margin
// past its limit, and a server that answers neither it nor the cancel is given up at the limit and margin,
// before it has been silent for as long.
TEST_F(DatabaseClient, AServerThatAnswersNeitherAWriteNorItsCancelIsGivenUpAtTheLimitAndMargin) {
    using Clock = std::chrono::steady_clock;
    TestDatabase db("dbnocancel");
    auto s = settingsFor(db);
    s.requestLimit = std::chrono::seconds(2);
    s.answerMargin = std::chrono::seconds(1);
    fw::pg::Database d(loops_, s);
    const auto pid = run(firstNumber(d, "SELECT pg_backend_pid()"));
    const auto start = Clock::now();
    std::future<std::string> ahead, write;
    std::promise<void> sent;
    boost::asio::post(loops_.loop(0), [&] {
        ahead = boost::asio::co_spawn(
            loops_.loop(0), failureOf(d, fw::pg::Statement{"SELECT pg_sleep(1)"}, fw::pg::Access::ReadOnly),
            boost::asio::use_future);
        write = boost::asio::co_spawn(loops_.loop(0), failureOf(d, fw::pg::Statement{"SELECT pg_sleep(5)"}),
                                      boost::asio::use_future);
        sent.set_value();
    });
    sent.get_future().wait();
    EXPECT_EQ(ahead.get(), "");
    testsupport::Frozen frozen({static_cast<int>(pid)});
    EXPECT_EQ(write.get(), "the server at \"" + s.host + "\", port " + std::to_string(s.port) +
                               " did not answer a write within 3 s, nor the cancel of it, and its connection was given up");
    EXPECT_GE(Clock::now() - start, s.requestLimit + s.answerMargin);
    frozen.thaw();
    EXPECT_EQ(run(failureOf(d, fw::pg::Statement{"SELECT 1"})), "");
}

// A write whose commit takes long (a deferred trigger), after a wait for a lock that took most of its limit:
// it passed its look at the clock and is committing when its limit passes. Being at the front of its
// connection, it is not failed then but canceled on the server, and answered as the server answers: the
// commit is rolled back, quiet or speaking meanwhile (a notice now and then), with reads arriving on the loop
// or not, and the row is stored exactly when it was answered as stored.
TEST_F(DatabaseClient, ACommitUnderWayAtTheLimitIsCanceledOnTheServerAndAnsweredByIt) {
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    TestDatabase db("dbcommit");
    db.sql().simple(R"(
        CREATE FUNCTION "slowCommit"() RETURNS trigger LANGUAGE plpgsql AS $$
        BEGIN
            FOR i IN 1 .. NEW."quarters" LOOP
                IF NEW."talks" THEN RAISE NOTICE 'still committing'; END IF;
                PERFORM pg_sleep(0.25);
            END LOOP;
            RETURN NULL;
        END $$)");
    struct Case {
        const char* name;
        std::chrono::milliseconds commit;  // how long the commit takes
        bool talks;                        // a notice every quarter of a second while it does
        bool busy;                         // a list on the loop every quarter of a second meanwhile
    };
    // The limit is 3 s and its margin 1 s; the lock is held for 2.2 s of them, so the commit begins then.
    const std::vector<Case> cases = {
        {"a quiet commit", 3000ms, false, false},
        {"a quiet commit with reads on the loop", 3000ms, false, true},
        {"a commit that speaks meanwhile", 6000ms, true, false},
        {"a commit that speaks, with reads on the loop", 6000ms, true, true},
    };
    constexpr auto kLockHeld = 2200ms;
    struct Outcome {
        std::string failure;
        Clock::duration took;
        std::string rows;  // stored afterwards
    };
    auto settings = settingsFor(db);
    settings.requestLimit = 3s;
    settings.answerMargin = 1s;
    auto one = [&](std::size_t i) {
        const Case& c = cases[i];
        const std::string table = "w" + std::to_string(i);
        testsupport::SqlConnection sql(db.server(), db.name());
        sql.simple("CREATE TABLE \"" + table + "\" (\"n\" INT, \"quarters\" INT, \"talks\" BOOLEAN); "
                   "CREATE CONSTRAINT TRIGGER \"slow\" AFTER INSERT ON \"" + table +
                   "\" DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION \"slowCommit\"()");
        fw::EventLoopGroup loops(1);
        fw::pg::Database d(loops, settings);
        auto run = [&](fw::pg::Statement st) {
            return boost::asio::co_spawn(loops.loop(0), failureOf(d, std::move(st)), boost::asio::use_future);
        };
        EXPECT_EQ(run(fw::pg::Statement{"SELECT 1"}).get(), "");
        sql.query("BEGIN");
        sql.query("LOCK TABLE \"" + table + "\" IN ACCESS EXCLUSIVE MODE");
        const auto start = Clock::now();
        auto write = run(fw::pg::Statement{"INSERT INTO \"" + table + "\" VALUES (1, $1, $2)",
                                           {std::to_string(c.commit / 250ms), c.talks ? "true" : "false"}});
        std::vector<std::future<std::string>> reads;
        bool released = false;
        for (;;) {
            const auto wait = released || c.busy ? 250ms : std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               start + kLockHeld - Clock::now());
            if (write.wait_for(wait) == std::future_status::ready || Clock::now() > start + 60s) break;
            if (!released && Clock::now() >= start + kLockHeld) {
                sql.query("COMMIT");
                released = true;
            }
            if (c.busy) reads.push_back(run(fw::pg::Statement{"SELECT count(*) FROM \"" + table + "\""}));
        }
        Outcome out{write.get(), Clock::now() - start, {}};
        if (!released) sql.query("COMMIT");
        for (auto& r : reads) r.wait();
        out.rows = sql.scalar("SELECT count(*) FROM \"" + table + "\"");
        return out;
    };
    std::vector<std::future<Outcome>> outcomes;
    for (std::size_t i = 0; i < cases.size(); ++i) outcomes.push_back(std::async(std::launch::async, one, i));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Outcome o = outcomes[i].get();
        EXPECT_EQ(o.rows, o.failure.empty() ? "1" : "0") << "stored exactly when answered as stored: " << o.failure;
        EXPECT_EQ(o.failure, "canceled past its limit of 3 s: server error 57014: canceling statement due to user request");
        EXPECT_GE(o.took, settings.requestLimit);
        EXPECT_LT(o.took, kLockHeld + cases[i].commit) << "canceled before the commit was done";
    }
}

// A commit that a cancel cannot take back: one that waits for a synchronous standby has committed locally
// already. A write at the front is canceled at its limit and answered as stored, as the server answers it;
// each is stored exactly when it was answered as stored.
TEST_F(DatabaseClient, ACommitThatACancelCannotTakeBackIsAnsweredAsStored) {
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    testsupport::PrivateCluster cluster;
    TestDatabase db(cluster.server(), "dbstandby");
    db.sql().query("CREATE TABLE \"w\" (\"n\" INT)");
    // A standby that never comes: every commit waits for it, until it is canceled (the test's own sessions
    // commit locally). It goes again before the database is dropped.
    struct Standby {
        explicit Standby(testsupport::SqlConnection& sql) : sql(sql) { set("'ghost'"); }
        ~Standby() { set("''"); }
        void set(const std::string& names) {
            sql.query("ALTER SYSTEM SET synchronous_standby_names = " + names);
            sql.query("SELECT pg_reload_conf()");
            for (int i = 0; i < 600 && "'" + sql.scalar("SELECT current_setting('synchronous_standby_names')") + "'" != names; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        testsupport::SqlConnection& sql;
    };
    db.sql().query("ALTER DATABASE \"" + db.name() + "\" SET synchronous_commit = on");
    db.sql().query("SET synchronous_commit = local");
    Standby standby(db.sql());
    auto s = db.clientSettings();
    s.requestLimit = 2s;
    s.answerMargin = 1s;
    fw::pg::Database d(loops_, s);
    ASSERT_EQ(run(failureOf(d, fw::pg::Statement{"SELECT 1"})), "");
    const auto start = Clock::now();
    auto insert = [&](int n) {
        return boost::asio::co_spawn(
            loops_.loop(0), failureOf(d, fw::pg::Statement{"INSERT INTO \"w\" VALUES ($1)", {std::to_string(n)}}),
            boost::asio::use_future);
    };
    auto front = insert(1);
    std::this_thread::sleep_for(500ms);
    auto behind = insert(2);
    EXPECT_EQ(front.get(), "");
    const auto took = Clock::now() - start;
    EXPECT_GE(took, s.requestLimit);
    EXPECT_LT(took, 30s);
    const std::string behindFailure = behind.get();
    EXPECT_EQ(db.sql().scalar("SELECT string_agg(\"n\"::text, ',' ORDER BY \"n\") FROM \"w\""),
              behindFailure.empty() ? "1,2" : "1")
        << behindFailure;
    for (auto& line : Warnings::taken()) EXPECT_EQ(line.find("was committed"), std::string::npos) << line;
}

// Every failure to reach the server names it and says why, in the client library's words where it has them
// and in its own where not; a server process that the server ends keeps the server's reason.
TEST_F(DatabaseClient, FailuresNameTheServerAndTheirCause) {
    using testsupport::TcpProxy;
    TestDatabase db("dbcause");
    {
        SCOPED_TRACE("a host name that does not resolve");
        auto s = settingsFor(db);
        s.host = "nosuch.invalid";
        fw::pg::Database d(loops_, s);
        const auto failure = run(failureOf(d, fw::pg::Statement{"SELECT 1"}));
        const std::string begins = "could not connect to the database: could not translate host name \"nosuch.invalid\" (port " +
                                   std::to_string(s.port) + ") to an address: ";
        EXPECT_EQ(failure.rfind(begins, 0), 0u) << failure;
        EXPECT_GT(failure.size(), begins.size()) << "and why";
        EXPECT_EQ(failure.find("[asio"), std::string::npos) << failure;
    }
    {
        SCOPED_TRACE("a listener that never answers");
        TcpProxy proxy(db.server().host, std::stoi(db.server().port));
        proxy.setMode(TcpProxy::Mode::Hold);
        auto s = settingsFor(db);
        s.host = "127.0.0.1";
        s.port = proxy.port();
        s.connectWait = std::chrono::milliseconds(300);
        fw::pg::Database d(loops_, s);
        EXPECT_EQ(run(failureOf(d, fw::pg::Statement{"SELECT 1"})),
                  "could not connect to the database: connection to server at \"127.0.0.1\", port " +
                      std::to_string(proxy.port()) + " failed: no connection within 0.3 s");
    }
    {
        SCOPED_TRACE("a server process ended by the server");
        fw::pg::Database d(loops_, settingsFor(db));
        const auto pid = std::to_string(run(firstNumber(d, "SELECT pg_backend_pid()")));
        auto sleeping = boost::asio::co_spawn(loops_.loop(0), failureOf(d, fw::pg::Statement{"SELECT pg_sleep(30)"}),
                                              boost::asio::use_future);
        const std::string running = "SELECT count(*) FROM pg_stat_activity WHERE pid = $1 AND state = 'active'";
        for (int i = 0; i < 600 && db.sql().scalar(running, {pid}) != "1"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        db.sql().query("SELECT pg_terminate_backend($1::int)", {pid});
        EXPECT_EQ(sleeping.get(), "database connection to server at \"" + db.server().host + "\", port " +
                                      db.server().port +
                                      " lost: server error 57P01: terminating connection due to administrator command");

        EXPECT_NE(std::to_string(run(firstNumber(d, "SELECT pg_backend_pid()"))), pid) << "a new connection";
    }
}

// A request connection that the server ends while it idles fails no request, but is told of once, with the
// server's reason; the next request opens a new one.
TEST_F(DatabaseClient, AnIdleConnectionThatTheServerEndsIsToldOfOnce) {
    TestDatabase db("dbidleend");
    fw::pg::Database d(loops_, settingsFor(db));
    const auto pid = std::to_string(run(firstNumber(d, "SELECT pg_backend_pid()")));
    db.sql().query("SELECT pg_terminate_backend($1::int)", {pid});
    const std::string line = "database: database connection to server at \"" + db.server().host + "\", port " +
                             db.server().port + " lost: server error 57P01: terminating connection due to administrator command";
    auto count = [&] {
        auto lines = Warnings::taken();
        return std::count(lines.begin(), lines.end(), line);
    };
    for (int i = 0; i < 600 && count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(count(), 1) << "told at once, while no request is there to tell it";
    EXPECT_NE(std::to_string(run(firstNumber(d, "SELECT pg_backend_pid()"))), pid);
    EXPECT_EQ(count(), 1);
}

// A loop that is still busy when the database closes (a handler running long at shut-down) is not waited
// for beyond the wait: it closes its connection when it gets there, and its client stays usable.
TEST_F(DatabaseClient, ALoopBusyPastTheCloseWaitClosesItsConnectionLater) {
    TestDatabase db("dbclose");
    fw::pg::Database d(loops_, settingsFor(db));
    ASSERT_EQ(run(failureOf(d, fw::pg::Statement{"SELECT 1"})), "");

    // A statement that the server is running, then a handler that holds the loop until the test lets it go.
    auto pending = boost::asio::co_spawn(loops_.loop(0), failureOf(d, fw::pg::Statement{"SELECT pg_sleep(5)"}),
                                         boost::asio::use_future);
    const std::string running = "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                "AND state = 'active' AND query = 'SELECT pg_sleep(5)'";
    for (int i = 0; i < 600 && db.sql().scalar(running) != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(db.sql().scalar(running), "1");
    std::promise<void> release;
    std::promise<void> holding;
    boost::asio::post(loops_.loop(0), [&holding, go = release.get_future()]() mutable {
        holding.set_value();
        go.wait();
    });
    holding.get_future().wait();

    d.closeAll(std::chrono::milliseconds(1));  // gives up on the held loop
    release.set_value();
    // The close that closeAll left behind runs now, after closeAll has returned.
    std::promise<void> passed;
    boost::asio::post(loops_.loop(0), [&passed] { passed.set_value(); });
    passed.get_future().wait();

    EXPECT_EQ(pending.get(), "connection closed");
    EXPECT_EQ(run(failureOf(d, fw::pg::Statement{"SELECT 2"})), "") << "the next statement opens a new connection";
}

// A client closed while it connects (at shut-down, say) stays closed, wherever the connect waits: the
// attempt under way opens nothing, its requests fail, and the next request connects afresh instead of
// waiting for an attempt that is over.
TEST_F(DatabaseClient, AClientClosedWhileItConnectsStaysClosed) {
    using testsupport::TcpProxy;
    TestDatabase db("dbconn");
    TcpProxy proxy(db.server().host, std::stoi(db.server().port));
    struct Point {
        const char* name;
        int answersLetThrough;  // by the proxy before it holds the server's answers; -1: the lookup is held
    };
    int held = 0;
    for (const Point& point : {Point{"the host name lookup", -1}, Point{"the wait for the server's first answer", 0},
                               Point{"the password exchange", 1}}) {
        SCOPED_TRACE(point.name);
        HeldLookup lookup;
        auto s = settingsFor(db);
        s.host = "127.0.0.1";
        s.port = proxy.port();
        if (point.answersLetThrough < 0)
            s.hostLookup = [&lookup](const std::string&) { return HeldLookup::lookup(&lookup); };
        else
            proxy.setMode(TcpProxy::Mode::HoldAnswers, point.answersLetThrough);
        fw::pg::Database d(loops_, s);

        auto first = boost::asio::co_spawn(loops_.loop(0), failureOf(d, fw::pg::Statement{"SELECT 1"}),
                                           boost::asio::use_future);
        if (point.answersLetThrough < 0)
            lookup.started.get_future().wait();
        else
            ASSERT_TRUE(proxy.waitForHeldAnswers(++held));
        d.closeAll();
        EXPECT_EQ(first.get(), "connection closed");

        // The attempt that was cut off goes on from where it waited, and must leave the client alone.
        if (point.answersLetThrough < 0) lookup.release(loops_.loop(0));
        proxy.setMode(TcpProxy::Mode::Forward);
        auto next = boost::asio::co_spawn(loops_.loop(0), failureOf(d, fw::pg::Statement{"SELECT 2"}),
                                          boost::asio::use_future);
        // The minute is no bound on the connect: a request left waiting for an attempt that is over waits forever.
        ASSERT_TRUE(next.wait_for(std::chrono::seconds(60)) == std::future_status::ready)
            << "the next request waits for a connect that was given up";
        EXPECT_EQ(next.get(), "");
    }
}

// The report of failures on its own, with the time given: a cause at once, its repeats counted and written
// at most once a second, a cause quiet for a second forgotten, and the counts left at a close written.
TEST_F(DatabaseClient, FailureReportsWriteACauseAtOnceAndItsRepeatsOnceASecond) {
    using namespace std::chrono_literals;
    using fw::pg::FailureReports;
    FailureReports reports;
    const auto& logger = fw::log::requestLogger();
    const auto t0 = FailureReports::Clock::time_point{} + 100s;
    const std::string repeats = " more times since the last report)";

    reports.report("a", logger, t0);
    reports.report("a", logger, t0 + 200ms);
    reports.report("b", logger, t0 + 300ms);
    reports.report("a", logger, t0 + 900ms);
    EXPECT_TRUE(reports.tick(t0 + 999ms));
    EXPECT_TRUE(reports.tick(t0 + 1s));        // a's two repeats; b was written 0.7 s ago
    EXPECT_TRUE(reports.tick(t0 + 1300ms));    // b quiet for a second: forgotten
    reports.report("b", logger, t0 + 1500ms);  // so written at once
    reports.report("a", logger, t0 + 1600ms);
    EXPECT_TRUE(reports.tick(t0 + 2s));
    reports.report("a", logger, t0 + 3200ms);  // a second after its last line: at once, with itself counted
    EXPECT_TRUE(reports.tick(t0 + 3300ms));
    EXPECT_FALSE(reports.tick(t0 + 4200ms)) << "every cause was quiet for a second";
    EXPECT_TRUE(reports.empty());

    reports.report("c", logger, t0 + 5s);
    reports.report("c", logger, t0 + 5100ms);
    reports.flush(t0 + 5200ms);  // at a close
    EXPECT_TRUE(reports.empty());

    // A logger that leaves out warnings gets nothing, and counts nothing.
    const fw::log::Logger quiet(fw::log::Level::Error);
    reports.report("d", quiet, t0 + 6s);
    EXPECT_TRUE(reports.empty());

    // Beyond so many causes at once, each further one is written every time.
    for (std::size_t i = 0; i < FailureReports::kMaxCauses; ++i) reports.report("many", logger, t0 + 7s + i * 1ms);
    for (std::size_t i = 0; i < FailureReports::kMaxCauses; ++i)
        reports.report("kind " + std::to_string(i), logger, t0 + 8s);
    reports.report("one more", logger, t0 + 8s);
    reports.report("one more", logger, t0 + 8s);

    std::vector<std::string> want = {"database: a", "database: b", "database: a (2" + repeats, "database: b",
                                     "database: a (1" + repeats, "database: a (1" + repeats,
                                     "database: c", "database: c (1" + repeats, "database: many"};
    for (std::size_t i = 1; i < FailureReports::kMaxCauses; ++i) want.push_back("database: kind " + std::to_string(i - 1));
    want.push_back("database: kind " + std::to_string(FailureReports::kMaxCauses - 1));
    want.push_back("database: one more");
    want.push_back("database: one more");
    EXPECT_EQ(Warnings::taken(), want);
}
