// The PostgreSQL client on its own: what a failure says (and what it keeps out of the log), and how an outage
// is logged.

#include "Framework/Core/Log.hpp"
#include "Framework/Core/Loops.hpp"
#include "Framework/Db/Pg.hpp"
#include "Support/ServiceFixture.hpp"
#include "Support/TestDatabase.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using testsupport::TestDatabase;

namespace {

// Warning lines logged while a test runs.
struct Warnings {
    static inline std::mutex mutex;
    static inline std::vector<std::string> lines;
    static void hook(fw::log::Level level, std::string_view line) {
        if (level != fw::log::Level::Warning) return;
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
boost::asio::awaitable<std::string> failureOf(fw::pg::Database& d, fw::pg::Statement st) {
    try {
        co_await d.execute(fw::pg::batchOf(std::move(st)), fw::log::requestLogger());
        co_return "";
    } catch (const fw::pg::Error& e) {
        co_return e.what();
    }
}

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
        ASSERT_NE(failure.find("could not connect to the database: "), std::string::npos) << failure;
        ASSERT_NE(failure.find("Connection refused"), std::string::npos) << failure;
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

TEST_F(DatabaseClient, AServerThatDoesNotAnswerGivesUpTheConnection) {
    TestDatabase db("dbw");
    auto s = settingsFor(db);
    s.answerWait = std::chrono::milliseconds(300);
    fw::pg::Database d(loops_, s);
    // A prepared statement that the server keeps for longer than the wait fails, and the next one runs on a
    // new connection. The statement sleeps far longer than the wait, so that a loop slowed down by a busy
    // machine still gives up first; the dropped database ends the backend's sleep.
    EXPECT_EQ(run(failureOf(d, fw::pg::Statement{"SELECT pg_sleep(60)"})), "the database did not answer within 0.3 s");
    EXPECT_EQ(run(failureOf(d, fw::pg::Statement{"SELECT 1"})), "");
    // A one-off statement (a schema change, the migration lock) takes as long as it needs.
    EXPECT_EQ(run(failureOf(d, fw::pg::Statement{"SELECT pg_sleep(1)", {}, false})), "");
}
