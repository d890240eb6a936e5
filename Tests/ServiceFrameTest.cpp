// The running service seen from outside: banner, router, middleware, key tokens and the standard operations
// on levels and job sites, start-up and shut-down, and the commands.

#include "Support/ApiTest.hpp"
#include "Support/Delivery.hpp"
#include "Support/JsonChecks.hpp"
#include "Support/ServiceFixture.hpp"
#include "Support/TokenSeal.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <thread>

using namespace testsupport;
namespace json = boost::json;

// Runs the service as a real process on a PostgreSQL database and checks what comes back over
// HTTP, from SQL, in its output and as its exit status. The ServiceFrame tests reach a service
// through svc(), and seal ids into key tokens with svc().token(). A test there that counts rows
// depends on others removing what they add. The lifecycle and command tests create their own
// TestDatabase first, then start a ServiceProcess on it or run a single command to its end with
// runService, so they can stop, restart and revert without touching the shared service.
class ServiceFrame : public ServiceTest {};

TEST_F(ServiceFrame, BannerAndRouting) {
    // Letter case, a trailing slash, doubled slashes and a query string must make no difference to
    // which route is found.
    for (const char* path : {"/api/v2.0", "/API/V2.0", "/api/v2.0/", "//api//v2.0//", "/api/v2.0?x=1"}) {
        auto r = svc().get(path);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.body, "Halvorn Mobile Services Version 2.0") << path;
        EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    }
    // A known path asked with a method it has no route for counts as not found, so the answer is
    // 404 and not 405.
    for (const char* m : {"POST", "PUT", "DELETE", "PATCH"}) expectError(svc().request(m, "/api/v2.0"), 404, "Not Found");
    // These miss by a dropped prefix, a bare prefix, an unknown word, one path word too many, and
    // nothing but the root.
    for (const char* path : {"/v2.0", "/api", "/api/v2.0/tokens", "/api/v2.0/levels/a/b", "/"})
        expectError(svc().get(path), 404, "Not Found");
    // Path words match in any case.
    EXPECT_EQ(svc().get("/api/v2.0/LeVeLs").status, 200);
    EXPECT_EQ(svc().get("/Api/V2.0/JOBSITES/").status, 200);
}

TEST_F(ServiceFrame, CorsLayers) {
    // A preflight is answered by the outer layer with an empty 200.
    auto pre = svc().request("OPTIONS", "/api/v2.0/levels", "",
                             {{"Origin", "http://app.example"}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(pre.status, 200);
    EXPECT_TRUE(pre.body.empty());
    EXPECT_EQ(pre.header("access-control-allow-origin"), "*");
    EXPECT_EQ(pre.header("access-control-allow-headers"),
              "Accept, Authorization, Content-Type, Origin, X-Requested-With, User-Agent, Access-Control-Allow-Origin");
    EXPECT_EQ(pre.header("access-control-allow-methods"), "GET, POST, PUT, OPTIONS, DELETE, PATCH");
    EXPECT_EQ(pre.header("access-control-max-age"), "600");
    // Browsers refuse a wildcard origin together with credentials, so this header must stay away
    // while the origin is "*".
    EXPECT_FALSE(pre.hasHeader("access-control-allow-credentials"));

    // An operation's answer carries the outer values and the inner layer's Vary.
    auto ok = svc().request("GET", "/api/v2.0/levels", "", {{"Origin", "http://app.example"}});
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.header("access-control-allow-origin"), "*");
    EXPECT_EQ(ok.header("vary"), "origin");
    // A failure gets the outer layer's headers only.
    auto bad = svc().request("GET", "/api/v2.0/nothing", "", {{"Origin", "http://app.example"}});
    EXPECT_EQ(bad.status, 404);
    EXPECT_EQ(bad.header("access-control-allow-origin"), "*");
    EXPECT_FALSE(bad.hasHeader("vary"));
    // Without Origin no CORS header at all.
    auto plain = svc().get("/api/v2.0/levels");
    EXPECT_FALSE(plain.hasHeader("access-control-allow-origin"));
    EXPECT_FALSE(plain.hasHeader("vary"));
}

TEST_F(ServiceFrame, JobSitesAreSeeded) {
    auto r = svc().get("/api/v2.0/jobsites");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), kJsonContentType);
    std::map<std::int64_t, json::object> byId;
    auto list = r.json();
    for (auto& v : list.as_array()) byId[v.at("id").as_int64()] = v.as_object();
    // A repeated id would collapse into one map entry, so this counts distinct ids, whatever order
    // the list came in.
    ASSERT_EQ(byId.size(), 3u);
    struct Row {
        std::int64_t id;
        const char *name, *description;
    } want[] = {{1, "HEAVY", "Heavy usage, difficult terrain/material"},
                {2, "MEDIUM", "Average usage, terrain/material"},
                {3, "LIGHT", "Light usage, easy terrain/material"}};
    for (auto& w : want) {
        // For an id that was not listed, operator[] makes an empty object; at() then throws and
        // the test fails there.
        auto& o = byId[w.id];
        EXPECT_EQ(o.at("name"), w.name);
        EXPECT_EQ(o.at("description"), w.description);
        EXPECT_EQ(o.at("sortorder"), w.id);
        expectSeedBookkeeping(o);
        // The whole set of names is compared, so a field added to the answer fails here just as a
        // lost one does.
        EXPECT_EQ(members(o), words("id name description sortorder" + kCommonMembers));
    }
    // The token carries the id as decimal text, here "2", and stands in the path where a plain id
    // would.
    auto read = svc().get("/api/v2.0/jobsites/" + svc().token("2"));
    ASSERT_EQ(read.status, 200);
    EXPECT_EQ(read.json().at("name"), "MEDIUM");
    // A create without id gets an id past the seeded ones.
    auto created = svc().post("/api/v2.0/jobsites", R"({"name":"EXTRA"})");
    ASSERT_EQ(created.status, 201) << created.body;
    // In PostgreSQL, writing explicit ids does not move an identity sequence. Unless the seed
    // moves it too, this first insert would draw an id that is already taken.
    EXPECT_GT(created.json().at("id").as_int64(), 3);
    // The extra row goes again, because the count of three above must hold for a later list on the
    // same database.
    svc().del("/api/v2.0/jobsites/" + svc().token(std::to_string(created.json().at("id").as_int64())));
}

TEST_F(ServiceFrame, LevelLifecycleAndMessages) {
    auto c = svc().post("/api/v2.0/levels", R"({"name":"L1","description":"d","sortorder":5,"isactive":true,"createuserid":7})");
    ASSERT_EQ(c.status, 201) << c.body;
    // This copy of the insert's answer is kept so the creation date can be compared after the
    // update.
    auto o = c.json().as_object();
    auto id = o.at("id").as_int64();
    EXPECT_EQ(o.at("updateuserid"), nullptr);
    // An insert stamps both dates with one value; two separate clock readings could differ and
    // would fail here.
    EXPECT_EQ(o.at("createdate"), o.at("updatedate"));
    std::string tok = svc().token(std::to_string(id));

    auto r = svc().get("/api/v2.0/levels/" + tok);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json().at("sortorder"), 5);

    // An update writes every field: what the body leaves out becomes NULL.
    auto u = svc().post("/api/v2.0/levels", R"({"id":)" + std::to_string(id) + R"(,"name":"L2"})");
    ASSERT_EQ(u.status, 202) << u.body;
    r = svc().get("/api/v2.0/levels/" + tok);
    EXPECT_EQ(r.json().at("name"), "L2");
    EXPECT_EQ(r.json().at("description"), nullptr);
    // The creation date is the exception to the rule above: the body left it out, yet it does not
    // become NULL.
    EXPECT_EQ(r.json().at("createdate"), o.at("createdate")) << "the stored creation time is kept";

    // An update of an id that matches no row writes nothing.
    expectError(svc().post("/api/v2.0/levels", R"({"id":987654,"name":"x"})"), 404, "Level was not found.");
    // The update must not turn into an insert under the id that the caller made up.
    EXPECT_EQ(svc().sql().scalar("SELECT COUNT(*) FROM \"level\" WHERE \"id\" = 987654"), "0");

    // After the bodies that are no JSON object come objects with one wrongly typed field each:
    // text as id, a number as name, a fraction, a word as boolean and a date that does not parse.
    // They all get the same 406 message.
    for (const char* body : {"", "[]", "not json", R"({"id":"1"})", R"({"name":1})", R"({"sortorder":1.5})",
                             R"({"isactive":"yes"})", R"({"createdate":"yesterday"})"})
        expectError(svc().post("/api/v2.0/levels", body), 406, "Level json not formatted correctly or is missing parents.");

    auto d = svc().del("/api/v2.0/levels/" + tok);
    ASSERT_EQ(d.status, 200);
    // A delete answers with the record it removed, here in its state after the update.
    EXPECT_EQ(d.json().at("name"), "L2");
    expectError(svc().get("/api/v2.0/levels/" + tok), 404, "Level was not found.");
    // For the same missing row, delete has a message of its own, unlike the one a read gives.
    expectError(svc().del("/api/v2.0/levels/" + tok), 404, "Level's ID was not supplied.  Level will not be deleted");
}

TEST_F(ServiceFrame, UnusableKeyTokens) {
    // The row really exists, so the 404s below come from the tokens and not from a missing record.
    auto c = svc().post("/api/v2.0/levels", R"({"name":"T"})");
    auto id = std::to_string(c.json().at("id").as_int64());
    // The first two are no sealed tokens. The next ones do carry text, but not a plain integer:
    // empty, with something before or after the id, or as a fraction. The run of twenty nines is
    // above the 64-bit maximum of 9223372036854775807.
    std::vector<std::string> bad = {
        "%FF",
        "not-a-token",
        svc().token(""),
        svc().token(id + ":x"),
        svc().token(":" + id),
        svc().token(" " + id),
        svc().token(id + ".0"),
        svc().token("99999999999999999999"),
        percentEncode(sealToken(id, randomApiKey())),  // sealed under another key
    };
    for (auto& t : bad) {
        expectError(svc().get("/api/v2.0/levels/" + t), 404, "Level was not found.");
        expectError(svc().del("/api/v2.0/levels/" + t), 404, "Level's ID was not supplied.  Level will not be deleted");
    }
    // A leading plus sign is still an integer, so "+5" would name the same row as "5". A leading
    // blank, as in the list above, is not accepted.
    EXPECT_EQ(svc().get("/api/v2.0/levels/" + svc().token("+" + id)).status, 200);
    // A query parameter is never taken for the token.
    auto listed = svc().get("/api/v2.0/levels?x=" + svc().token(id));
    EXPECT_EQ(listed.status, 200);
    EXPECT_TRUE(listed.json().is_array());
    EXPECT_EQ(svc().get("/api/v2.0/levels/" + svc().token(id) + "?x=zzz").status, 200);
    // All the refused deletes above must have left the row in place.
    EXPECT_EQ(svc().sql().scalar("SELECT COUNT(*) FROM \"level\" WHERE \"id\" = $1", {id}), "1");
}

TEST_F(ServiceFrame, RequestLogNeverCarriesTokens) {
    std::string tok = svc().token("1");
    svc().get("/api/v2.0/levels/" + tok);
    // The word "secret" names no collection, so the log must mask it along with the token: both
    // path words appear as ":x".
    svc().get("/api/v2.0/secret/" + tok);
    auto out = svc().output();
    EXPECT_NE(out.find("GET /api/v2.0/levels/:x"), std::string::npos) << out;
    EXPECT_NE(out.find("GET /api/v2.0/:x/:x"), std::string::npos) << out;
    // Looking for the first twelve characters only also catches a token that was logged cut short.
    EXPECT_EQ(out.find(tok.substr(0, 12)), std::string::npos);
    EXPECT_EQ(out.find(svc().apiKey()), std::string::npos);
}

TEST_F(ServiceFrame, PayloadLimit) {
    // 64 * 1024 * 1024 gives 67108864 blanks. Blanks are no valid record and would earn a 406 if
    // they were parsed, so the 413 shows that the size is checked first.
    std::string big(64u * 1024u * 1024u, ' ');
    auto r = svc().post("/api/v2.0/levels", big);
    expectError(r, 413, "Payload Too Large");
    // The service keeps serving.
    EXPECT_EQ(svc().get("/api/v2.0").status, 200);
}

TEST_F(ServiceFrame, LostDatabaseConnectionsAreReplaced) {
    // Makes the service use the database once, so that it has had a session before they are all
    // ended.
    ASSERT_EQ(svc().get("/api/v2.0/levels").status, 200u);
    // The server ends every session of the service; nothing is retried, but the next requests reconnect.
    svc().sql().query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
                      "AND pid <> pg_backend_pid()");
    // Zero is no HTTP status, so the loop runs at least once. It stops at the first 200; until
    // then a dead connection may surface as a 502, but as nothing else.
    unsigned last = 0;
    for (int i = 0; i < 20 && last != 200; ++i) {
        last = svc().get("/api/v2.0/levels").status;
        EXPECT_TRUE(last == 200 || last == 502) << last;
    }
    EXPECT_EQ(last, 200u);
    // Ten good answers in a row show that the recovery lasts and was not one lucky connection
    // among dead ones.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(svc().get("/api/v2.0/jobsites").status, 200u);
}

TEST(ServiceLifecycle, SchemaAndSecondStart) {
    // The database is declared outside the blocks so that it outlives each process and the next
    // start finds what the last one left.
    TestDatabase db("life");
    {
        ServiceProcess s(db);
        auto cols = db.sql().query(
            "SELECT column_name, data_type, is_nullable FROM information_schema.columns WHERE table_name = 'level' "
            "ORDER BY ordinal_position");
        std::vector<std::string> got;
        for (auto& c : cols) got.push_back(*c[0] + " " + *c[1] + " " + *c[2]);
        // The columns are compared in table order. Their names keep mixed case here, while the
        // JSON members are all lower case, and only the id refuses NULL.
        EXPECT_EQ(got, (std::vector<std::string>{"id bigint NO", "name text YES", "description text YES",
                                                 "sortOrder bigint YES", "isActive boolean YES",
                                                 "createDate timestamp with time zone YES", "createUserId bigint YES",
                                                 "updateDate timestamp with time zone YES", "updateUserId bigint YES"}));
        EXPECT_EQ(db.sql().scalar("SELECT is_identity FROM information_schema.columns WHERE table_name = 'jobSite' AND column_name = 'id'"), "YES");
        EXPECT_EQ(s.stop(15), 0) << "a stop signal ends the process normally";
    }
    // Taken after the first process has ended, these two numbers are the baseline for the second
    // start.
    auto batches = db.sql().scalar("SELECT COUNT(DISTINCT \"batch\") FROM \"_migration_log\"");
    auto count = db.sql().scalar("SELECT COUNT(*) FROM \"_migration_log\"");
    {
        ServiceProcess s(db);
        EXPECT_EQ(s.stop(2), 0);
    }
    EXPECT_EQ(db.sql().scalar("SELECT COUNT(DISTINCT \"batch\") FROM \"_migration_log\""), batches) << "nothing new to apply";
    EXPECT_EQ(db.sql().scalar("SELECT COUNT(*) FROM \"_migration_log\""), count);

    // Only a missing entry runs, as a batch of its own.
    db.sql().query("DELETE FROM \"_migration_log\" WHERE \"name\" = 'App.mdlJobSite.Seed'");
    // The rows have to go along with the log entry, so that the three found below can only come
    // from the seed running again.
    db.sql().query("DELETE FROM \"jobSite\"");
    {
        ServiceProcess s(db);
        EXPECT_EQ(db.sql().scalar("SELECT COUNT(*) FROM \"jobSite\""), "3");
        // The expected number relies on batches counting up from 1 without gaps: if the first
        // start wrote one batch, the seed's new entry must be in batch 2.
        EXPECT_EQ(db.sql().scalar("SELECT \"batch\" FROM \"_migration_log\" WHERE \"name\" = 'App.mdlJobSite.Seed'"),
                  std::to_string(std::stoi(batches) + 1));
    }
}

TEST(ServiceLifecycle, FailedStartNeverListens) {
    int port = freePort();
    const std::string closed = std::to_string(freePort());
    // Nothing listens on the database port: the migration step fails and the process ends, and says which
    // server it could not reach.
    auto r = runService(nullptr, {"serve", "--port", std::to_string(port)},
                        {{"DATABASE_HOST", "127.0.0.1"}, {"DATABASE_PORT", closed}, {"DATABASE_NAME", "x"}});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("Error:"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[ WARNING ] database: could not connect to the database: connection to server at "
                            "\"127.0.0.1\", port " + closed + " failed: Connection refused. Is the server running on "
                            "that host and accepting TCP/IP connections?\n"),
              std::string::npos)
        << r.output;
    // Status 0 stands for no HTTP answer, which is what a process that never listened must give.
    EXPECT_EQ(httpRequest("127.0.0.1", port, "GET", "/api/v2.0").status, 0u);

    // Empty names are used as given, so the connection fails instead of falling back to defaults.
    TestDatabase db("empty");
    for (const char* var : {"DATABASE_HOST", "DATABASE_USERNAME", "DATABASE_NAME"}) {
        auto e = runService(&db, {"routes"}, {{var, ""}});
        EXPECT_NE(e.status, 0) << var << "\n" << e.output;
    }
    // An unknown log level stops the start instead of being replaced by a default, and the message
    // repeats the word.
    auto level = runService(&db, {"routes"}, {{"LOG_LEVEL", "loud"}});
    EXPECT_NE(level.status, 0);
    EXPECT_NE(level.output.find("loud"), std::string::npos);
}

TEST(ServiceLifecycle, ARequestSentWithTheStopSignalIsAnswered) {
    namespace asio = boost::asio;
    namespace bh = boost::beast::http;
    using tcp = asio::ip::tcp;
    TestDatabase db("stop");
    // The request goes out on a keep-alive connection while the stop signal goes to the service, at a
    // different moment each time. When the listening socket still took a connection after the request had
    // reached the service's socket, it was there before the stop closed the listening socket: it must be
    // answered. The first round sends it plainly before the signal, so that this case is always met.
    int mustAnswer = 0;
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        // Each round needs a new process, since the round ends by stopping it; the database is
        // reused.
        ServiceProcess svc(db);
        const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(svc.port()));
        asio::io_context ioc;
        tcp::socket sock(ioc);
        sock.connect(ep);
        timeval tv{30, 0};  // a service that never answers fails the test instead of hanging it
        ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // A read may take in more bytes than one response needs. The buffer lives outside the
        // lambda so that leftovers reach the next read.
        boost::beast::flat_buffer buffer;
        // A closed or broken connection becomes an empty result, because in some rounds a lost
        // request is an allowed outcome.
        auto answer = [&]() -> std::optional<bh::response<bh::string_body>> {
            try {
                bh::response<bh::string_body> res;
                bh::read(sock, buffer, res);
                return res;
            } catch (const boost::system::system_error&) {
                return std::nullopt;
            }
        };
        asio::write(sock, asio::buffer(std::string_view("GET /api/v2.0 HTTP/1.1\r\nHost: x\r\n\r\n")));
        // This first exchange proves that the service has accepted the connection; HTTP/1.1 then
        // keeps it open for the request that races the stop.
        ASSERT_TRUE(answer());

        bool arrived = false, listenerOpenAfter = false;
        auto send = [&] {
            // An exception leaving the sender thread would end the whole test program. A refused
            // connect is therefore swallowed and shows only as a flag left false.
            try {
                asio::write(sock, asio::buffer(std::string_view("GET /api/v2.0/jobsites HTTP/1.1\r\nHost: x\r\n\r\n")));
                arrived = waitUntilDelivered(sock.native_handle());
                if (!arrived) return;
                // The order matters: the probe connects only after delivery is confirmed. Probing
                // first would show the listener open at a moment before the request had arrived,
                // which proves nothing.
                tcp::socket probe(ioc);
                probe.connect(ep);
                listenerOpenAfter = true;
            } catch (const boost::system::system_error&) {
            }
        };
        // Busy waiting is used because a sleep can overshoot by more than the 100 us steps between
        // rounds. A negative duration returns at once.
        auto spin = [](std::chrono::microseconds d) {
            for (auto until = std::chrono::steady_clock::now() + d; std::chrono::steady_clock::now() < until;) {
            }
        };
        if (i == 0) {
            send();  // once plainly before the signal
            EXPECT_EQ(svc.stop(15), 0);
        } else {
            // The signal from 500 us before to 500 us after the request.
            const auto offset = std::chrono::microseconds((i - 6) * 100);
            std::thread sender([&] {
                spin(offset);
                send();
            });
            spin(-offset);
            EXPECT_EQ(svc.stop(15), 0);
            // The sender writes both flags without a lock, so they may be read only after this
            // join.
            sender.join();
        }
        // The process has ended by now, but bytes it sent before that still wait in this socket
        // and can be read.
        auto r = answer();
        // In a round that does not count, silence is accepted; an answer that does come must still
        // be a proper 200.
        if (r) {
            EXPECT_EQ(r->result_int(), 200u);
        }
        if (i == 0) {
            EXPECT_TRUE(arrived && listenerOpenAfter) << "sent while the service was running";
        }
        if (arrived && listenerOpenAfter) {
            ++mustAnswer;
            EXPECT_TRUE(r) << "sent before the listening socket closed, and not answered";
        }
    }
    // Without a counted round the check above would never have run, and the test would pass
    // without proving anything.
    EXPECT_GT(mustAnswer, 0);
    std::cout << mustAnswer << " of 12 requests came before the listening socket closed\n";
}

TEST(ServiceLifecycle, PortInUseFailsTheStart) {
    TestDatabase db("busy");
    ServiceProcess first(db);
    auto r = runService(&db, {"serve", "--hostname", "127.0.0.1", "--port", std::to_string(first.port())});
    EXPECT_NE(r.status, 0) << r.output;
    // The failed second start must not disturb the process that already holds the port.
    EXPECT_EQ(first.get("/api/v2.0").status, 200);
}

TEST(ServiceCommands, RoutesAndMigrate) {
    TestDatabase db("cmd");
    // Running this on a new database also applies the migrations, which is why the migrate command
    // further down finds nothing to do.
    auto routes = runService(&db, {"routes"});
    EXPECT_EQ(routes.status, 0) << routes.output;
    // The blank after the path keeps this from matching longer paths such as /api/v2.0/jobsites.
    auto banner = routes.output.find("| GET    | /api/v2.0 ");
    auto levels = routes.output.find("| DELETE | /api/v2.0/levels/:x");
    auto jobsites = routes.output.find("| GET    | /api/v2.0/jobsites ");
    EXPECT_NE(banner, std::string::npos) << routes.output;
    EXPECT_LT(banner, jobsites);
    EXPECT_LT(jobsites, levels) << "collections are listed in registration order";

    // The last argument is the text given as standard input, empty here.
    auto nothing = runService(&db, {"migrate"}, {}, "");
    EXPECT_EQ(nothing.status, 0);
    EXPECT_NE(nothing.output.find("No new migrations."), std::string::npos) << nothing.output;

    // Revert the last batch: end of input counts as no, "y" goes ahead.
    auto cancelled = runService(&db, {"migrate", "--revert"}, {}, "");
    EXPECT_EQ(cancelled.status, 0);
    // to_regclass gives NULL for a table that does not exist, which arrives here as an empty
    // string; a non-empty value means the table is still there.
    EXPECT_NE(db.sql().scalar("SELECT to_regclass('\"level\"')::text"), "");
    auto reverted = runService(&db, {"migrate", "--revert"}, {}, "y\n");
    EXPECT_EQ(reverted.status, 0) << reverted.output;
    EXPECT_EQ(db.sql().scalar("SELECT to_regclass('\"level\"')::text"), "") << reverted.output;
    // The first run put all migrations into one batch, so taking back the last batch empties the
    // log.
    EXPECT_EQ(db.sql().scalar("SELECT COUNT(*) FROM \"_migration_log\""), "0");
}

TEST(ServiceCommands, BootFlagsRevertThenMigrate) {
    TestDatabase db("boot");
    ASSERT_EQ(runService(&db, {"routes"}).status, 0);
    // This row is a marker: the tables look the same before and after, and only its disappearance
    // shows that they were really dropped and rebuilt.
    db.sql().query("INSERT INTO \"level\" (\"name\") VALUES ('kept until the revert')");
    // --auto-revert takes every applied migration back, then --auto-migrate applies them all again.
    auto r = runService(&db, {"routes", "--auto-revert", "--auto-migrate"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(db.sql().scalar("SELECT COUNT(*) FROM \"level\""), "0");
    EXPECT_EQ(db.sql().scalar("SELECT COUNT(*) FROM \"jobSite\""), "3");
    // With the log emptied by the revert, batch numbers start again at 1 instead of going on to 2.
    EXPECT_EQ(db.sql().scalar("SELECT MAX(\"batch\") FROM \"_migration_log\""), "1");
}

TEST(ServiceCommands, BindOptionNamesHostAndPort) {
    TestDatabase db("bind");
    int port = freePort();
    ServiceOptions opts;
    // A single option carries both parts, host before the colon and port after it.
    opts.args = {"serve", "--bind", "127.0.0.1:" + std::to_string(port)};
    ServiceProcess s(db, opts);
    EXPECT_EQ(s.get("/api/v2.0").status, 200u);
    EXPECT_EQ(s.stop(15), 0);
}

TEST(ServiceCommands, DefaultCommandTakesServeOptions) {
    TestDatabase db("dflt");
    // No command word: serve runs, with its options in every spelling.
    for (const char* form : {"--hostname/--port", "-H/-p", "--bind", "-b"}) {
        SCOPED_TRACE(form);
        // Each spelling gets a port of its own, so no round depends on the previous one having
        // released it.
        const std::string port = std::to_string(freePort());
        const std::string f = form;
        std::vector<std::string> args;
        if (f == "--hostname/--port") args = {"--hostname", "127.0.0.1", "--port", port};
        if (f == "-H/-p") args = {"-H", "127.0.0.1", "-p", port};
        if (f == "--bind") args = {"--bind", "127.0.0.1:" + port};
        if (f == "-b") args = {"-b", "127.0.0.1:" + port};
        ServiceOptions opts;
        opts.args = args;
        ServiceProcess s(db, opts);
        EXPECT_EQ(s.port(), std::stoi(port));
        EXPECT_EQ(s.get("/api/v2.0").status, 200u);
        EXPECT_EQ(s.stop(15), 0);
    }

    // Values that are no integer, and serve's options beside another command, are refused before the start.
    struct Refused {
        std::vector<std::string> args;
        // The text the output must contain: the option's long name, even where the short form was
        // typed.
        const char* said;
    };
    // The first four have a bad value: trailing letters, a leading blank, a word as port, and no
    // port at all. The last two have usable values, but the command is not serve, whether the
    // option stands after the command word or before it.
    for (const auto& c : std::vector<Refused>{{{"--port", "80x"}, "--port"},
                                               {{"serve", "-p", " 80"}, "--port"},
                                               {{"--bind", "127.0.0.1:http"}, "--bind"},
                                               {{"-b", "127.0.0.1"}, "--bind"},
                                               {{"routes", "--port", "8080"}, "--port"},
                                               {{"-H", "127.0.0.1", "migrate"}, "--hostname"}}) {
        auto r = runService(&db, c.args);
        EXPECT_NE(r.status, 0) << c.args.front() << "\n" << r.output;
        EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
        // Migrations announce themselves in the output, so the missing word shows that the
        // database was not touched.
        EXPECT_EQ(r.output.find("Migration"), std::string::npos) << "refused before anything ran\n" << r.output;
    }
}
