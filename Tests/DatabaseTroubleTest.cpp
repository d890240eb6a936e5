// The running service when its database misbehaves: a table locked past the limit, backends that stop
// answering, a whole database frozen, logins that cannot work, and a text that the database cannot hold.

#include "Support/ApiTest.hpp"
#include "Support/Frozen.hpp"
#include "Support/ServiceFixture.hpp"
#include "Support/TcpProxy.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

// The database sessions of the service (the test's own session has another application name).
std::vector<int> serviceBackends(TestDatabase& db) {
    std::vector<int> pids;
    for (auto& row : db.sql().query("SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                                    "AND application_name = 'halvorn-mobile-services'"))
        pids.push_back(std::stoi(*row[0]));
    return pids;
}

// Creates and updates of fuels sent while the database is held up, each on a connection (and so, in turn, a
// loop) of its own, and what they were answered.
class Writes {
public:
    explicit Writes(ServiceProcess& svc) : svc_(svc) {
        auto made = svc.post(kApi + "fuels", R"({"name":"update 0","sortorder":0,"isactive":true})");
        EXPECT_EQ(made.status, 201u) << made.body;
        id_ = made.json().at("id").as_int64();
    }
    // A create of "create <n>" and an update of the one fuel to "update <n>".
    void send(int n) {
        const std::string k = std::to_string(n);
        post(true, n, R"({"name":"create )" + k + R"(","sortorder":)" + k + "}");
        post(false, n, R"({"id":)" + std::to_string(id_) + R"(,"name":"update )" + k + R"(","sortorder":)" + k +
                           R"(,"isactive":true})");
    }
    // Waits for every answer, checks that each is a success or the conflict answer and came within the
    // limit and its margin (and what a busy machine adds), and that what is stored is what was answered as
    // stored: exactly the creates answered 201, and an update answered 202 in the fuel.
    void expectStoredAsAnswered(TestDatabase& db) {
        std::set<std::string> created, updated;
        for (auto& f : sent_) {
            Answer a = f.get();
            SCOPED_TRACE((a.create ? "create " : "update ") + std::to_string(a.n));
            EXPECT_LT(a.took, std::chrono::seconds(16));
            if (a.result.status == (a.create ? 201u : 202u))
                (a.create ? created : updated).insert((a.create ? "create " : "update ") + std::to_string(a.n));
            else
                expectError(a.result, 409, "Something conflicts in the database. Fuel cannot be saved.");
        }
        std::set<std::string> stored;
        for (auto& row : db.sql().query("SELECT \"name\" FROM \"fuel\" WHERE \"name\" LIKE 'create %'"))
            stored.insert(*row[0]);
        EXPECT_EQ(stored, created);
        const std::string last = db.sql().scalar("SELECT \"name\" FROM \"fuel\" WHERE \"id\" = $1", {std::to_string(id_)});
        if (updated.empty())
            EXPECT_EQ(last, "update 0");
        else
            EXPECT_EQ(updated.count(last), 1u) << last << " was not answered 202";
        std::cout << "stored " << created.size() << " creates and " << updated.size() << " updates of "
                  << sent_.size() / 2 << " each" << std::endl;
    }

private:
    struct Answer {
        bool create;
        int n;
        HttpResult result;
        std::chrono::steady_clock::duration took;
    };
    void post(bool create, int n, std::string body) {
        sent_.push_back(std::async(std::launch::async, [this, create, n, body] {
            const auto start = std::chrono::steady_clock::now();
            auto r = svc_.post(kApi + "fuels", body);
            return Answer{create, n, std::move(r), std::chrono::steady_clock::now() - start};
        }));
    }
    ServiceProcess& svc_;
    std::int64_t id_ = 0;
    std::vector<std::future<Answer>> sent_;
};

}  // namespace

// A session holds the fuel table for longer than the limit while creates and updates arrive on four loops.
// The server ends each statement at the limit, and a write that gets the table after its own limit is
// rolled back: the rows stored are exactly those answered 201, the fuel holds an update answered 202, and
// the service keeps to its connection per loop.
TEST(DatabaseTrouble, ATableLockedPastTheLimitStoresExactlyWhatWasAnsweredAsStored) {
    TestDatabase db("locked");
    ServiceOptions opts;
    opts.env = {{"EVENT_LOOP_THREADS", "4"}};
    ServiceProcess svc(db, opts);
    Writes writes(svc);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(svc.get(kApi + "fuels").status, 200u);

    SqlConnection holder(db.server(), db.name());
    holder.query("BEGIN");
    holder.query("LOCK TABLE \"fuel\" IN ACCESS EXCLUSIVE MODE");
    std::size_t most = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (int n = 1; std::chrono::steady_clock::now() < until; ++n) {
        writes.send(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        most = std::max(most, serviceBackends(db).size());
    }
    holder.query("COMMIT");
    writes.expectStoredAsAnswered(db);
    EXPECT_LE(most, 4u) << "one connection per loop";
    EXPECT_LE(serviceBackends(db).size(), 4u);
    EXPECT_EQ(svc.output().find("was committed"), std::string::npos) << svc.output();
    EXPECT_EQ(svc.stop(15), 0);
}

// Every server process of the service frozen, and no new connection getting through either, as when the
// whole database is stopped: each request is answered within the limit and its margin, and once the
// database goes on, it commits nothing that was answered as failed. What it gets to within a write's limit
// is committed and answered, on the connection that was given up meanwhile.
TEST(DatabaseTrouble, AFrozenDatabaseAnswersInTimeAndCommitsNothingAnsweredAsFailed) {
    TestDatabase db("frozenall");
    TcpProxy proxy(db.server().host, std::stoi(db.server().port));
    ServiceOptions opts;
    opts.env = {{"EVENT_LOOP_THREADS", "4"}, {"DATABASE_HOST", "127.0.0.1"}, {"DATABASE_PORT", std::to_string(proxy.port())}};
    ServiceProcess svc(db, opts);
    Writes writes(svc);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(svc.get(kApi + "fuels").status, 200u);
    {
        Frozen frozen(serviceBackends(db));
        proxy.setMode(TcpProxy::Mode::Hold);
        for (int n = 1; n <= 16; ++n) {
            writes.send(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        // Stopped for 14 s in all: the first writes have failed by now, the last are still within their limit.
        std::this_thread::sleep_for(std::chrono::seconds(6));
        proxy.setMode(TcpProxy::Mode::Forward);
    }
    writes.expectStoredAsAnswered(db);
    EXPECT_EQ(svc.output().find("was committed"), std::string::npos) << svc.output();
    EXPECT_EQ(svc.get(kApi + "fuels").status, 200u);
    EXPECT_EQ(svc.stop(15), 0);
}

TEST(DatabaseTrouble, FrozenBackendsFailRequestsInTimeAndAreReplaced) {
    TestDatabase db("frozen");
    ServiceProcess svc(db);
    const std::string id = db.sql().scalar("INSERT INTO \"level\" (\"name\") VALUES ('cold') RETURNING \"id\"");
    const std::string read = "/api/v2.0/levels/" + svc.token(id);
    // Every request comes on a connection of its own, and connections go round the loops: these give each
    // loop its database session.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(svc.get(read).status, 200u);
    auto pids = serviceBackends(db);
    ASSERT_GE(pids.size(), 2u) << "one session per loop";

    {
        Frozen frozen(pids);
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::future<HttpResult>> stuck;
        for (int i = 0; i < 4; ++i)
            stuck.push_back(std::async(std::launch::async, [&svc, &read, i] {
                return i % 2 ? svc.get(read) : svc.get("/api/v2.0/levels");
            }));
        // The loops go on answering what needs no database.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(svc.get("/api/v2.0").status, 200u);
        for (int i = 0; i < 4; ++i) {
            auto& answer = stuck[static_cast<std::size_t>(i)];
            if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                ADD_FAILURE() << "request " << i << " still hangs after a minute";
                frozen.thaw();
            }
            auto r = answer.get();
            if (i % 2)
                EXPECT_TRUE(r.status == 404u || r.status == 502u) << "read: " << r.status << " " << r.body;
            else
                EXPECT_EQ(r.status, 502u) << "list: " << r.body;
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(20)) << "the answer wait is 10 s";
        EXPECT_NE(svc.output().find("[ WARNING ] database: the server at \"" + db.server().host + "\", port " +
                                    db.server().port + " did not answer within 10 s"),
                  std::string::npos)
            << svc.output();

        // The given-up sessions are replaced at the next request, while the old backends are still frozen.
        EXPECT_EQ(svc.get(read).status, 200u);
        EXPECT_EQ(svc.get("/api/v2.0/levels").status, 200u);
    }
    // And after SIGCONT nothing is left over.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(svc.get(read).status, 200u);
    EXPECT_EQ(svc.stop(15), 0);
}

TEST(DatabaseTrouble, LoginFailuresAreToldWithoutThePassword) {
    TestDatabase db("nopw");
    // The cluster wants a password over TCP: without one, or with a wrong one, the start fails in the
    // migration step, and says why.
    struct Case {
        const char* password;  // "\x01unset": not in the environment at all
        const char* cause;
    };
    for (const auto& c : {Case{"\x01unset", "no password supplied"},
                          Case{"wrong-SECRET-password", "password authentication failed"}}) {
        auto r = runService(&db, {"routes"}, {{"DATABASE_PASSWORD", c.password}});
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("[ WARNING ] database: could not connect to the database: "), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find(c.cause), std::string::npos) << r.output;
        // libpq's own warnings (a password file that is no plain file) do not reach the console.
        EXPECT_EQ(r.output.find("password file"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("SECRET"), std::string::npos) << r.output;
    }
}

TEST(DatabaseTrouble, TextWithANulByteIsNotStoredCutShort) {
    TestDatabase db("nul");
    ServiceProcess svc(db);
    auto r = svc.post("/api/v2.0/levels", R"({"name":"before\u0000after"})");
    EXPECT_EQ(r.status, 409u) << r.body;
    EXPECT_EQ(db.sql().scalar("SELECT COUNT(*) FROM \"level\" WHERE \"name\" LIKE 'before%'"), "0");
    EXPECT_EQ(svc.post("/api/v2.0/levels", R"({"name":"before and after"})").status, 201u);
}
