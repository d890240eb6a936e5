// The running service when its database misbehaves: backends that stop answering, logins that cannot work,
// and a text that the database cannot hold.

#include "Support/Frozen.hpp"
#include "Support/ServiceFixture.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <future>
#include <string>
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

}  // namespace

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
        EXPECT_NE(svc.output().find("[ WARNING ] database: the database did not answer within 10 s"), std::string::npos)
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
