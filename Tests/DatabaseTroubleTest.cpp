// The running service when its database misbehaves: a table locked past the limit, backends that stop
// answering, a whole database frozen, logins that cannot work, and a text that the database cannot hold.

#include "Support/ApiTest.hpp"
#include "Support/Frozen.hpp"
#include "Support/ServiceFixture.hpp"
#include "Support/TcpProxy.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <iterator>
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
                                    db.server().port + " did not answer for 11 s, and its connection was given up"),
                  std::string::npos)
            << svc.output();

        // The given-up sessions are replaced at once, while the old backends are still frozen, and the new
        // ones end them.
        EXPECT_EQ(svc.get(read).status, 200u);
        EXPECT_EQ(svc.get("/api/v2.0/levels").status, 200u);
        std::size_t ended = 0;
        for (int pid : pids)
            if (svc.output().find("[ WARNING ] database: ended server process " + std::to_string(pid) +
                                  " of the connection to the server at \"" + db.server().host + "\", port " +
                                  db.server().port + " that was given up") != std::string::npos)
                ++ended;
        EXPECT_GE(ended, 1u) << svc.output();
    }
    // And after SIGCONT nothing is left over: the ended processes are gone.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(svc.get(read).status, 200u);
    for (int i = 0; i < 600 && serviceBackends(db).size() > 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(serviceBackends(db).size(), 2u) << "one connection for each of the two loops";
    EXPECT_EQ(svc.stop(15), 0);
}

// The server ends every session of the service again and again while creates and reads arrive on four
// loops: nothing is answered 500, each failure comes at once with the server's word (not at the limit), and
// the rows stored are exactly the creates answered 201.
TEST(DatabaseTrouble, SessionsEndedByTheServerUnderLoadAnswerAtOnceAndStoreWhatWasAnswered) {
    using Clock = std::chrono::steady_clock;
    TestDatabase db("ended");
    ServiceOptions opts;
    opts.env = {{"EVENT_LOOP_THREADS", "4"}};
    ServiceProcess svc(db, opts);
    auto made = [&](const std::string& path, const std::string& body) {
        auto r = svc.post(kApi + path, body);
        EXPECT_EQ(r.status, 201u) << r.body;
        return r.status == 201u ? std::to_string(r.json().at("id").as_int64()) : std::string("0");
    };
    const std::string product = made("products", R"({"name":"ended product","code":"P-ended"})");
    const std::string make = made("makes", R"({"name":"ended make"})");
    const std::string model =
        made("models", R"({"name":"ended","product":{"id":)" + product + R"(},"make":{"id":)" + make + "}}");
    const std::string fuel = made("fuels", R"({"name":"ended fuel"})");
    // A read with records loaded beside it (the model's product, make and templates) and a plain one.
    const std::vector<std::string> reads = {kApi + "models/" + svc.token(model), kApi + "fuels/" + svc.token(fuel),
                                            kApi + "levels"};

    struct Tally {
        std::set<std::string> created, refused;
        std::vector<std::string> wrong;  // answers that are neither a success nor the database's failure
        Clock::duration slowestFailure{};
        int reads = 0, failedReads = 0;
    };
    std::atomic<bool> going{true};
    auto client = [&](int c) {
        Tally t;
        for (int i = 0; going; ++i) {
            const auto start = Clock::now();
            if (i % 2 == 0) {
                const std::string name = "ended " + std::to_string(c) + "-" + std::to_string(i);
                auto r = svc.post(kApi + "fuels", R"({"name":")" + name + "\"}");
                const auto took = Clock::now() - start;
                if (r.status == 201u) {
                    t.created.insert(name);
                } else if (r.status == 409u) {
                    t.refused.insert(name);
                    t.slowestFailure = std::max(t.slowestFailure, took);
                } else {
                    t.wrong.push_back("create " + std::to_string(r.status) + " " + r.body);
                }
            } else {
                auto r = svc.get(reads[static_cast<std::size_t>(i / 2) % reads.size()]);
                ++t.reads;
                if (r.status == 502u) {
                    ++t.failedReads;
                    t.slowestFailure = std::max(t.slowestFailure, Clock::now() - start);
                } else if (r.status != 200u) {
                    t.wrong.push_back("read " + std::to_string(r.status) + " " + r.body);
                }
            }
        }
        return t;
    };
    std::vector<std::future<Tally>> clients;
    for (int c = 0; c < 64; ++c) clients.push_back(std::async(std::launch::async, client, c));
    SqlConnection killer(db.server(), db.name());
    int ended = 0;
    for (const auto until = Clock::now() + std::chrono::seconds(8); Clock::now() < until;) {
        ended += static_cast<int>(
            killer.query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
                         "AND application_name = 'halvorn-mobile-services'")
                .size());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    going = false;

    Tally all;
    for (auto& f : clients) {
        Tally t = f.get();
        all.created.insert(t.created.begin(), t.created.end());
        all.refused.insert(t.refused.begin(), t.refused.end());
        all.wrong.insert(all.wrong.end(), t.wrong.begin(), t.wrong.end());
        all.slowestFailure = std::max(all.slowestFailure, t.slowestFailure);
        all.reads += t.reads;
        all.failedReads += t.failedReads;
    }
    EXPECT_TRUE(all.wrong.empty()) << all.wrong.size() << " answers such as " << all.wrong.front();
    std::set<std::string> stored;
    for (auto& row : db.sql().query("SELECT \"name\" FROM \"fuel\" WHERE \"name\" LIKE 'ended %-%'"))
        stored.insert(*row[0]);
    std::vector<std::string> unanswered, lost;
    std::set_difference(stored.begin(), stored.end(), all.created.begin(), all.created.end(), std::back_inserter(unanswered));
    std::set_difference(all.created.begin(), all.created.end(), stored.begin(), stored.end(), std::back_inserter(lost));
    EXPECT_TRUE(lost.empty()) << lost.size() << " answered 201 but not stored, such as " << lost.front();
    // A server process ended while its answers wait to go out (the service's loop was slow to read them, on a
    // busy machine) closes the connection without a word, and sometimes after a commit: then the service
    // cannot know what became of its writes, says so, and fails them at their limit.
    const bool unknowable = svc.output().find("; whether the writes on their way were committed cannot be known") !=
                            std::string::npos;
    if (unknowable) {
        std::cout << "connections were lost without the server's word: " << unanswered.size()
                  << " writes answered as failed were stored" << std::endl;
        EXPECT_LE(unanswered.size() * 20, all.refused.size()) << "now and then, not as a rule";
    } else {
        // At once: the server said that it ended the session. A limit of 10 s would show here.
        EXPECT_LT(all.slowestFailure, std::chrono::seconds(3));
        EXPECT_TRUE(unanswered.empty()) << unanswered.size() << " stored but answered as failed, such as "
                                        << unanswered.front();
    }
    EXPECT_GT(all.refused.size() + static_cast<std::size_t>(all.failedReads), 0u) << "the sessions were ended";
    std::cout << ended << " sessions ended; " << all.created.size() << " creates stored, " << all.refused.size()
              << " refused; " << all.failedReads << " of " << all.reads << " reads failed; the slowest failure took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(all.slowestFailure).count() << " ms" << std::endl;
    EXPECT_EQ(svc.output().find("was committed"), std::string::npos);
    EXPECT_EQ(svc.get(kApi + "fuels").status, 200u);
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
