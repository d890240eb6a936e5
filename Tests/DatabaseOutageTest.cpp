// A database that cannot be reached is not a missing record: how the PostgreSQL client reports each way of
// losing the database, and what the service answers meanwhile, with a relay in front of the real server that
// refuses, holds or cuts connections.

#include "Framework/Core/Loops.hpp"
#include "Framework/Db/Pg.hpp"
#include "Support/ApiTest.hpp"
#include "Support/ServiceFixture.hpp"
#include "Support/TcpProxy.hpp"
#include "Support/TestDatabase.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <future>

using namespace testsupport;

namespace {

const std::string kApiFailed = "Something went wrong with this api.";

// Runs one statement through a client of its own and tells how it ended: "ok", "unreachable" (the
// client counts it as a connection failure) or "refused <SQLSTATE>".
std::string outcomeOf(const PgServer& server, const std::string& database, int port, const std::string& sql,
                      std::chrono::milliseconds connectWait = std::chrono::milliseconds(10000),
                      const std::function<void()>& between = nullptr, const std::string& firstSql = "") {
    fw::EventLoopGroup loops(1);
    fw::pg::Settings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.user = server.user;
    s.password = server.password;
    s.database = database;
    s.connectWait = connectWait;
    fw::pg::Database db(loops, s);
    auto run = [&](std::string text) {
        auto task = [](fw::pg::Database& d, std::string text) -> boost::asio::awaitable<std::string> {
            try {
                // Read-only: a write on a connection that was lost fails only at its limit (it may have been
                // committed just before), and that wait is not what this looks at.
                auto batch = fw::pg::batchOf(fw::pg::Statement{std::move(text), {}, false});
                auto results = co_await d.execute(std::move(batch), fw::log::requestLogger(), fw::pg::Access::ReadOnly);
                co_return "ok";
            } catch (const fw::pg::Error& e) {
                co_return e.connectionFailure() ? "unreachable" : "refused " + e.sqlstate;
            }
        };
        return boost::asio::co_spawn(loops.loop(0), task(db, std::move(text)), boost::asio::use_future).get();
    };
    if (!firstSql.empty()) {
        EXPECT_EQ(run(firstSql), "ok");
    }
    if (between) between();
    std::string out = run(sql);
    db.closeAll();
    return out;
}

}  // namespace

TEST(PgConnectionFailures, EveryWayOfLosingTheDatabaseIsAConnectionFailure) {
    TestDatabase db("pgfail");
    const PgServer& server = db.server();
    int pgPort = std::stoi(server.port);
    TcpProxy proxy(server.host, pgPort);

    EXPECT_EQ(outcomeOf(server, db.name(), freePort(), "SELECT 1"), "unreachable") << "nothing listens";

    proxy.setMode(TcpProxy::Mode::Hold);
    EXPECT_EQ(outcomeOf(server, db.name(), proxy.port(), "SELECT 1", std::chrono::milliseconds(300)), "unreachable")
        << "a server that accepts and never answers: the wait for a connection ends";

    proxy.refuse();
    proxy.listen(TcpProxy::Mode::Forward);
    EXPECT_EQ(outcomeOf(server, db.name(), proxy.port(), "SELECT 1", std::chrono::milliseconds(10000),
                        [&] { proxy.setMode(TcpProxy::Mode::Cut); }, "SELECT 1"),
              "unreachable")
        << "the connection is lost while the statement is on its way";

    EXPECT_EQ(outcomeOf(server, db.name(), pgPort, "SELECT pg_terminate_backend(pg_backend_pid())"), "unreachable")
        << "the server ends the session during the statement";

    // A working database that refuses is no outage.
    EXPECT_EQ(outcomeOf(server, db.name(), pgPort, "SELECT * FROM \"noSuchTable\""), "refused 42P01");
    EXPECT_EQ(outcomeOf(server, db.name(), pgPort, "SELECT 1"), "ok");
}

// Read and delete answer an outage as the list does, so that a client never takes a record that still
// exists for a missing one; a create keeps its conflict answer.
TEST(DatabaseOutage, ReadAndDeleteAnswer502UntilTheDatabaseIsBack) {
    TestDatabase db("outage");
    TcpProxy proxy(db.server().host, std::stoi(db.server().port));
    ServiceOptions opts;
    opts.env = {{"DATABASE_HOST", "127.0.0.1"}, {"DATABASE_PORT", std::to_string(proxy.port())}};
    ServiceProcess svc(db, opts);

    auto created = svc.post(kApi + "levels", R"({"name":"kept"})");
    ASSERT_EQ(created.status, 201u) << created.body;
    std::string record = kApi + "levels/" + svc.token(std::to_string(created.json().at("id").as_int64()));
    ASSERT_EQ(svc.get(record).status, 200u);

    auto expectOutageAnswers = [&](const std::string& outage) {
        SCOPED_TRACE(outage);
        expectError(svc.get(record), 502, kApiFailed);
        expectError(svc.del(record), 502, kApiFailed);
        expectError(svc.get(kApi + "levels"), 502, kApiFailed);
        expectError(svc.post(kApi + "levels", R"({"name":"new"})"), 409,
                    "Something conflicts in the database. Level cannot be saved.");
    };
    proxy.setMode(TcpProxy::Mode::Cut);
    expectOutageAnswers("connections lost during the request");
    proxy.refuse();
    expectOutageAnswers("nothing listens");

    // The database is back: the record is still there, and what a working database does not find is not found.
    proxy.listen(TcpProxy::Mode::Forward);
    EXPECT_EQ(svc.get(record).status, 200u);
    expectError(svc.get(kApi + "levels/" + svc.token("987654")), 404, "Level was not found.");
    expectError(svc.del(kApi + "levels/" + svc.token("1:2")), 404, "Level's ID was not supplied.  Level will not be deleted");

    // A server that accepts and never answers: each request waits out the 10 s for a connection, read and
    // delete side by side.
    proxy.refuse();
    proxy.listen(TcpProxy::Mode::Hold);
    auto read = std::async(std::launch::async, [&] { return svc.get(record); });
    auto del = std::async(std::launch::async, [&] { return svc.del(record); });
    expectError(read.get(), 502, kApiFailed);
    expectError(del.get(), 502, kApiFailed);

    proxy.refuse();
    proxy.listen(TcpProxy::Mode::Forward);
    auto r = svc.get(record);
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.json().at("name"), "kept");
}
