// The server with the full middleware chain, driven over real sockets by a plain Beast client.

#include "Framework/Core/Log.hpp"
#include "Framework/Core/Loops.hpp"
#include "Framework/Http/Middleware.hpp"
#include "Framework/Http/Router.hpp"
#include "Framework/Http/Server.hpp"
#include "Support/Delivery.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <iostream>
#include <optional>
#include <mutex>
#include <set>
#include <thread>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bh = boost::beast::http;
using tcp = net::ip::tcp;
using fw::http::Abort;
using fw::http::Request;
using fw::http::Response;

namespace {

// Collects every log line while a test runs.
struct LogCapture {
    struct Line {
        fw::log::Level level;
        std::string text;
    };
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<Line>& lines() {
        static std::vector<Line> l;
        return l;
    }
    static void hook(fw::log::Level level, std::string_view msg) {
        std::lock_guard lock(mutex());
        lines().push_back({level, std::string(msg)});
    }
    static void start() {
        clear();
        fw::log::setLineHook(&hook);
    }
    static void stop() { fw::log::setLineHook(nullptr); }
    static void clear() {
        std::lock_guard lock(mutex());
        lines().clear();
    }
    static std::vector<std::string> at(fw::log::Level level) {
        std::lock_guard lock(mutex());
        std::vector<std::string> out;
        for (auto& l : lines()) {
            if (l.level == level) out.push_back(l.text);
        }
        return out;
    }
};

using Res = bh::response<bh::string_body>;

// A blocking client. The receive timeout only turns a server that never answers into a failed test
// instead of a hung one; no result depends on it.
template <class Protocol = tcp>
class Client {
public:
    explicit Client(const typename Protocol::endpoint& ep) : socket_(ioc_) {
        socket_.connect(ep);
        timeval tv{30, 0};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }

    Res request(bh::verb method, std::string target, std::vector<std::pair<std::string, std::string>> headers = {},
                std::string body = {}, unsigned version = 11) {
        bh::request<bh::string_body> req{method, target, version};
        req.set(bh::field::host, "127.0.0.1");
        for (auto& [k, v] : headers) req.set(k, v);
        req.body() = std::move(body);
        req.prepare_payload();
        bh::write(socket_, req);
        return read(method == bh::verb::head);
    }

    void writeRaw(std::string_view bytes) { net::write(socket_, net::buffer(bytes)); }
    // Waits until what was written is in the server's socket buffer (false when the server closed first).
    bool waitUntilDelivered() { return testsupport::waitUntilDelivered(socket_.native_handle()); }

    Res read(bool headRequest = false) {
        bh::response_parser<bh::string_body> p;
        p.skip(headRequest);
        p.body_limit(boost::none);
        bh::read(socket_, buffer_, p);
        return p.release();
    }

    // True when the server has closed the connection (after any data that was still on its way).
    bool closedByServer() {
        beast::error_code ec;
        char c;
        for (;;) {
            std::size_t n = socket_.read_some(net::buffer(&c, 1), ec);
            if (ec) return ec == net::error::eof || ec == net::error::connection_reset;
            if (n == 0) return false;
        }
    }

private:
    net::io_context ioc_;
    typename Protocol::socket socket_;
    beast::flat_buffer buffer_;
};

// A handler that stays in flight until the test lets it go.
struct Gate {
    std::promise<void> entered;
    net::any_io_executor executor;
    net::steady_timer* timer = nullptr;
    int loop = -1;  // the index of the event loop that holds the request

    void release() {
        net::post(executor, [t = timer] { t->cancel(); });
    }
};

// Holds every request until `expected` of them are in flight at the same time.
struct Rendezvous {
    std::mutex m;
    std::size_t expected = 0;
    std::vector<std::pair<net::any_io_executor, net::steady_timer*>> waiting;
    std::set<int> loops;
};

std::string header(const Res& r, std::string_view name) { return std::string(r[name]); }
bool hasHeader(const Res& r, std::string_view name) { return r.find(name) != r.end(); }

class HttpServerTest : public ::testing::Test {
protected:
    static constexpr std::size_t kBodyLimit = 1000;

    void SetUp() override {
        using Aw = net::awaitable<Response>;
        auto api = router.root().grouped("api").grouped("v2.0");
        api.get("", [](Request&) -> Aw { co_return Response::text(200, "banner"); });
        auto items = api.grouped("items");
        items.get(":x", [](Request& r) -> Aw {
            const auto* x = r.param("x");
            co_return Response::text(200, x->value + (x->valid ? "|valid" : "|invalid"));
        });
        items.post("", [this](Request& r) -> Aw {
            ++handled;
            co_return Response::json(201, "{\"size\":" + std::to_string(r.body.size()) + "}");
        });
        auto fail = api.grouped("fail");
        fail.get("abort", [](Request&) -> Aw {
            Abort a(409, "Said \"no\"\\ here");
            a.headers.add("X-Reason-Code", "c1");
            a.headers.add("Content-Type", "text/html");
            throw a;
            co_return Response{};
        });
        fail.get("boom", [](Request&) -> Aw {
            throw std::runtime_error("database exploded");
            co_return Response{};
        });
        fail.get("empty", [](Request&) -> Aw {
            throw Abort(204, "Something went wrong decoding object.");
            co_return Response{};
        });
        api.get("loop", [](Request&) -> Aw {
            co_return Response::text(200, std::to_string(fw::EventLoopGroup::currentIndex()));
        });
        api.get("nocontent", [](Request&) -> Aw { co_return Response::json(204, ""); });
        api.get("slow", [this](Request&) -> Aw {
            auto ex = co_await net::this_coro::executor;
            net::steady_timer t(ex, net::steady_timer::time_point::max());
            gate.executor = ex;
            gate.timer = &t;
            gate.loop = fw::EventLoopGroup::currentIndex();
            gate.entered.set_value();
            co_await t.async_wait(net::as_tuple(net::use_awaitable));
            co_return Response::text(200, "done");
        });
        api.get("together", [this](Request&) -> Aw {
            auto ex = co_await net::this_coro::executor;
            net::steady_timer t(ex, std::chrono::seconds(60));
            std::vector<std::pair<net::any_io_executor, net::steady_timer*>> wake;
            {
                std::lock_guard lock(meet.m);
                meet.waiting.emplace_back(ex, &t);
                meet.loops.insert(fw::EventLoopGroup::currentIndex());
                if (meet.waiting.size() == meet.expected) wake = meet.waiting;
            }
            if (!wake.empty()) {
                for (auto& [e, timer] : wake) {
                    if (timer != &t) net::post(e, [timer = timer] { timer->cancel(); });
                }
                co_return Response::text(200, "together");
            }
            auto [ec] = co_await t.async_wait(net::as_tuple(net::use_awaitable));
            co_return Response::text(200, ec == net::error::operation_aborted ? "together" : "alone");
        });

        LogCapture::start();
        server = std::make_unique<fw::http::Server>(loops, fw::http::makeChain(router));
        cfg.port = 0;
        cfg.bodyLimit = kBodyLimit;
        cfg.shutdownGrace = std::chrono::seconds(600);
        startServer();
    }

    virtual void startServer() {
        server->start(cfg);
        auto addr = server->address();
        auto colon = addr.rfind(':');
        port = static_cast<unsigned short>(std::stoi(addr.substr(colon + 1)));
    }

    void TearDown() override {
        server->shutdown();
        server.reset();
        LogCapture::stop();
    }

    tcp::endpoint endpoint() const { return {net::ip::make_address("127.0.0.1"), port}; }
    Client<> client() const { return Client<>(endpoint()); }

    fw::EventLoopGroup loops{2};
    fw::http::Router router;
    fw::http::ServerConfig cfg;
    std::unique_ptr<fw::http::Server> server;
    unsigned short port = 0;
    std::atomic<int> handled{0};
    Gate gate;
    Rendezvous meet;
};

const char* kOuterHeaders =
    "Accept, Authorization, Content-Type, Origin, X-Requested-With, User-Agent, Access-Control-Allow-Origin";
const char* kMethods = "GET, POST, PUT, OPTIONS, DELETE, PATCH";

}  // namespace

TEST_F(HttpServerTest, WordsIgnoreCaseTokensKeepItAndEmptySegmentsVanish) {
    auto c = client();
    struct Case {
        std::string target;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"/api/v2.0", "banner"},
        {"/API/V2.0", "banner"},
        {"//api//v2.0/", "banner"},
        {"/api/v2.0?items=1", "banner"},
        {"/Api/V2.0/ITEMS/MiXeD+Case=", "MiXeD+Case=|valid"},
        {"/api/v2.0/items/a%2Fb%3D?x=ignored", "a/b=|valid"},
        {"/api/v2.0/items/%FF", "\xFF|invalid"},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.target);
        Res r = c.request(bh::verb::get, cs.target);
        EXPECT_EQ(r.result_int(), 200u);
        EXPECT_EQ(r.body(), cs.body);
    }
    Res banner = c.request(bh::verb::get, "/api/v2.0");
    EXPECT_EQ(header(banner, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(header(banner, "Content-Length"), "6");
}

TEST_F(HttpServerTest, NoRouteIsNotFound) {
    auto c = client();
    for (auto [method, target] : std::vector<std::pair<bh::verb, std::string>>{
             {bh::verb::post, "/api/v2.0"}, {bh::verb::get, "/api"}, {bh::verb::get, "/v2.0"},
             {bh::verb::put, "/api/v2.0/items/x"}, {bh::verb::get, "/api/v2.0/items/x/y"}}) {
        SCOPED_TRACE(target);
        Res r = c.request(method, target);
        EXPECT_EQ(r.result_int(), 404u);
        EXPECT_EQ(r.body(), R"({"error":true,"reason":"Not Found"})");
        EXPECT_EQ(header(r, "Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(header(r, "Content-Length"), std::to_string(r.body().size()));
        EXPECT_FALSE(hasHeader(r, "Access-Control-Allow-Origin"));  // no Origin, no CORS
    }
    EXPECT_EQ(LogCapture::at(fw::log::Level::Warning).size(), 5u);
}

TEST_F(HttpServerTest, FailuresBecomeTheErrorObject) {
    auto c = client();

    Res abort = c.request(bh::verb::get, "/api/v2.0/fail/abort");
    EXPECT_EQ(abort.result_int(), 409u);
    EXPECT_EQ(abort.body(), R"({"error":true,"reason":"Said \"no\"\\ here"})");
    EXPECT_EQ(header(abort, "Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(header(abort, "X-Reason-Code"), "c1");

    Res boom = c.request(bh::verb::get, "/api/v2.0/fail/boom");
    EXPECT_EQ(boom.result_int(), 500u);
    EXPECT_EQ(boom.body(), R"({"error":true,"reason":"Something went wrong."})");
    EXPECT_EQ(header(boom, "Content-Type"), "application/json; charset=utf-8");

    // A 204 failure carries no body; its reason only reaches the log.
    Res empty = c.request(bh::verb::get, "/api/v2.0/fail/empty");
    EXPECT_EQ(empty.result_int(), 204u);
    EXPECT_EQ(empty.body(), "");
    EXPECT_FALSE(hasHeader(empty, "Content-Length"));

    // The connection survived all three failures.
    EXPECT_EQ(c.request(bh::verb::get, "/api/v2.0").body(), "banner");

    auto warnings = LogCapture::at(fw::log::Level::Warning);
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0], "Said \"no\"\\ here");
    EXPECT_NE(warnings[1].find("Something went wrong."), std::string::npos);
    EXPECT_EQ(warnings[2], "Something went wrong decoding object.");
}

TEST_F(HttpServerTest, SuccessfulNoContentAnswerHasNoBody) {
    auto c = client();
    Res r = c.request(bh::verb::get, "/api/v2.0/nocontent");
    EXPECT_EQ(r.result_int(), 204u);
    EXPECT_FALSE(hasHeader(r, "Content-Length"));
    EXPECT_EQ(c.request(bh::verb::get, "/api/v2.0").body(), "banner");
}

TEST_F(HttpServerTest, PreflightIsAnsweredByTheOuterLayerAndNotLogged) {
    auto c = client();
    Res r = c.request(bh::verb::options, "/api/v2.0/anything/at/all",
                      {{"Origin", "https://app.example"}, {"Access-Control-Request-Method", "DELETE"}});
    EXPECT_EQ(r.result_int(), 200u);
    EXPECT_EQ(r.body(), "");
    EXPECT_EQ(header(r, "Content-Length"), "0");
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(header(r, "Access-Control-Allow-Headers"), kOuterHeaders);
    EXPECT_EQ(header(r, "Access-Control-Allow-Methods"), kMethods);
    EXPECT_EQ(header(r, "Access-Control-Max-Age"), "600");
    EXPECT_FALSE(hasHeader(r, "Access-Control-Allow-Credentials"));
    EXPECT_FALSE(hasHeader(r, "Access-Control-Expose-Headers"));
    EXPECT_FALSE(hasHeader(r, "Vary"));
    EXPECT_TRUE(LogCapture::at(fw::log::Level::Info).empty());
    EXPECT_TRUE(LogCapture::at(fw::log::Level::Warning).empty());

    // Not a preflight without Origin, or without the requested method: those reach the router.
    for (auto headers : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {{"Access-Control-Request-Method", "DELETE"}}, {{"Origin", "https://app.example"}}}) {
        Res plain = c.request(bh::verb::options, "/api/v2.0", headers);
        EXPECT_EQ(plain.result_int(), 404u);
    }
    EXPECT_EQ(LogCapture::at(fw::log::Level::Info), (std::vector<std::string>{"OPTIONS /api/v2.0", "OPTIONS /api/v2.0"}));
}

TEST_F(HttpServerTest, CorsHeadersOnSuccessAndFailure) {
    auto c = client();
    const std::pair<std::string, std::string> origin{"Origin", "https://app.example"};
    struct Case {
        bh::verb method;
        std::string target;
        unsigned status;
        bool vary;  // only answers that a route operation returned
    };
    const std::vector<Case> cases = {
        {bh::verb::get, "/api/v2.0", 200, true},
        {bh::verb::get, "/api/v2.0/nocontent", 204, true},
        {bh::verb::get, "/api/v2.0/fail/abort", 409, false},
        {bh::verb::get, "/api/v2.0/fail/boom", 500, false},
        {bh::verb::get, "/api/v2.0/fail/empty", 204, false},
        {bh::verb::get, "/api/v2.0/none", 404, false},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.target);
        Res r = c.request(cs.method, cs.target, {origin});
        EXPECT_EQ(r.result_int(), cs.status);
        // The outer layer's values replace the inner layer's.
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(header(r, "Access-Control-Allow-Headers"), kOuterHeaders);
        EXPECT_EQ(header(r, "Access-Control-Allow-Methods"), kMethods);
        EXPECT_EQ(header(r, "Access-Control-Max-Age"), "600");
        EXPECT_EQ(std::distance(r.equal_range("Access-Control-Allow-Origin").first,
                                r.equal_range("Access-Control-Allow-Origin").second),
                  1);
        EXPECT_EQ(hasHeader(r, "Vary"), cs.vary);
        if (cs.vary) {
            EXPECT_EQ(header(r, "Vary"), "origin");
        }
    }
}

TEST_F(HttpServerTest, RequestLogShowsRoutePatternsAndMasksEverythingElse) {
    auto c = client();
    c.request(bh::verb::get, "/API/v2.0/Items/SecretToken1?page=2");
    c.request(bh::verb::delete_, "/api/v2.0/items/SecretToken2");
    c.request(bh::verb::get, "/api/v2.0/tokens/SecretToken3");
    c.request(bh::verb::post, "/api/v2.0/items", {}, "{}");
    EXPECT_EQ(LogCapture::at(fw::log::Level::Info),
              (std::vector<std::string>{"GET /api/v2.0/items/:x", "DELETE /api/v2.0/items/:x",
                                        "GET /api/v2.0/:x/:x", "POST /api/v2.0/items"}));
}

TEST_F(HttpServerTest, BodyThatReachesTheLimitIsRefusedBeforeAnyHandler) {
    {
        auto c = client();
        Res ok = c.request(bh::verb::post, "/api/v2.0/items", {}, std::string(kBodyLimit - 1, 'a'));
        EXPECT_EQ(ok.result_int(), 201u);
        EXPECT_EQ(ok.body(), "{\"size\":" + std::to_string(kBodyLimit - 1) + "}");
        EXPECT_EQ(handled.load(), 1);
    }
    {
        // Announced by Content-Length.
        auto c = client();
        Res r = c.request(bh::verb::post, "/api/v2.0/items", {{"Origin", "https://app.example"}},
                          std::string(kBodyLimit, 'a'));
        EXPECT_EQ(r.result_int(), 413u);
        EXPECT_EQ(r.body(), R"({"error":true,"reason":"Payload Too Large"})");
        EXPECT_EQ(header(r, "Content-Type"), "application/json; charset=utf-8");
        EXPECT_FALSE(r.keep_alive());
        EXPECT_TRUE(c.closedByServer());
    }
    {
        // Found while a chunked body is read.
        auto c = client();
        std::string chunk(kBodyLimit / 2, 'b');
        std::string raw = "POST /api/v2.0/items HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        raw += size + chunk + "\r\n" + size + chunk + "\r\n0\r\n\r\n";
        c.writeRaw(raw);
        Res r = c.read();
        EXPECT_EQ(r.result_int(), 413u);
        EXPECT_EQ(r.body(), R"({"error":true,"reason":"Payload Too Large"})");
        EXPECT_TRUE(c.closedByServer());
    }
    {
        // A client that reads nothing before it has sent all of a much larger body still gets the refusal.
        auto c = client();
        Res r = c.request(bh::verb::post, "/api/v2.0/items", {}, std::string(8u << 20, 'c'));
        EXPECT_EQ(r.result_int(), 413u);
        EXPECT_TRUE(c.closedByServer());
    }
    EXPECT_EQ(handled.load(), 1);
    // Refused before the chain: nothing was logged as a request.
    EXPECT_EQ(LogCapture::at(fw::log::Level::Info), (std::vector<std::string>{"POST /api/v2.0/items"}));
}

TEST_F(HttpServerTest, ExpectContinueGetsAnInterimAnswerUnlessTheBodyIsTooLarge) {
    {
        auto c = client();
        c.writeRaw("POST /api/v2.0/items HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
        Res interim = c.read();
        EXPECT_EQ(interim.result_int(), 100u);
        c.writeRaw("abc");
        Res r = c.read();
        EXPECT_EQ(r.result_int(), 201u);
        EXPECT_EQ(r.body(), "{\"size\":3}");
    }
    {
        auto c = client();
        c.writeRaw("POST /api/v2.0/items HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                   std::to_string(kBodyLimit) + "\r\n\r\n");
        EXPECT_EQ(c.read().result_int(), 413u);
    }
}

TEST_F(HttpServerTest, MalformedRequestIsRefusedAndClosed) {
    for (std::string raw : {"GARBAGE\r\n\r\n", "GET /api/v2.0 HTTP/1.1\r\nBad Header\r\n\r\n",
                            "POST /api/v2.0/items HTTP/1.1\r\nContent-Length: nine\r\n\r\n"}) {
        SCOPED_TRACE(raw);
        auto c = client();
        c.writeRaw(raw);
        Res r = c.read();
        EXPECT_EQ(r.result_int(), 400u);
        EXPECT_FALSE(r.keep_alive());
        EXPECT_TRUE(c.closedByServer());
    }
    EXPECT_EQ(handled.load(), 0);
}

TEST_F(HttpServerTest, KeepAliveUnlessTheClientSaysOtherwise) {
    {
        auto c = client();
        Res a = c.request(bh::verb::get, "/api/v2.0/items/one");
        Res b = c.request(bh::verb::post, "/api/v2.0/items", {}, "xy");
        EXPECT_EQ(a.body(), "one|valid");
        EXPECT_EQ(b.body(), "{\"size\":2}");
        EXPECT_TRUE(b.keep_alive());
    }
    {
        // Two requests sent back to back are answered in order.
        auto c = client();
        c.writeRaw("GET /api/v2.0/items/first HTTP/1.1\r\nHost: x\r\n\r\n"
                   "GET /api/v2.0/items/second HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(c.read().body(), "first|valid");
        EXPECT_EQ(c.read().body(), "second|valid");
    }
    {
        auto c = client();
        Res r = c.request(bh::verb::get, "/api/v2.0", {{"Connection", "close"}});
        EXPECT_EQ(r.body(), "banner");
        EXPECT_FALSE(r.keep_alive());
        EXPECT_TRUE(c.closedByServer());
    }
    {
        auto c = client();
        Res r = c.request(bh::verb::get, "/api/v2.0", {}, {}, 10);
        EXPECT_EQ(r.version(), 10u);
        EXPECT_EQ(r.body(), "banner");
        EXPECT_TRUE(c.closedByServer());
    }
    {
        auto c = client();
        Res a = c.request(bh::verb::get, "/api/v2.0", {{"Connection", "keep-alive"}}, {}, 10);
        EXPECT_TRUE(a.keep_alive());
        EXPECT_EQ(c.request(bh::verb::get, "/api/v2.0", {{"Connection", "keep-alive"}}, {}, 10).body(), "banner");
    }
}

TEST_F(HttpServerTest, HeadAnnouncesTheLengthButSendsNoBody) {
    auto c = client();
    // No route for the path at all: the 404 error object is announced but not sent, and the connection stays
    // usable. (A path with a GET route answers HEAD as GET does; the framing tests cover that.)
    Res r = c.request(bh::verb::head, "/api/v2.0/none");
    EXPECT_EQ(r.result_int(), 404u);
    EXPECT_EQ(header(r, "Content-Length"), std::to_string(std::string(R"({"error":true,"reason":"Not Found"})").size()));
    EXPECT_EQ(c.request(bh::verb::get, "/api/v2.0").body(), "banner");
}

TEST_F(HttpServerTest, RequestsOnManyConnectionsAreInFlightTogether) {
    constexpr std::size_t kClients = 6;
    meet.expected = kClients;
    std::vector<std::unique_ptr<Client<>>> clients;
    for (std::size_t i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Client<>>(endpoint()));
    for (auto& c : clients) c->writeRaw("GET /api/v2.0/together HTTP/1.1\r\nHost: x\r\n\r\n");
    for (auto& c : clients) EXPECT_EQ(c->read().body(), "together");
    // Connections are spread over both loops.
    EXPECT_EQ(meet.loops.size(), 2u);
}

TEST_F(HttpServerTest, ConnectionsQueuedTogetherAreSpreadOverTheLoops) {
    // The acceptor's loop is held while the clients connect, so that all of them wait in the backlog and are
    // taken at one wake-up of the acceptor.
    constexpr std::size_t kClients = 6;
    meet.expected = kClients;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    struct Release {
        std::promise<void>& p;
        ~Release() { p.set_value(); }
    };
    std::promise<void> holding;
    net::post(loops.loop(0), [&holding, released] {
        holding.set_value();
        released.wait();
    });
    holding.get_future().wait();
    std::vector<std::unique_ptr<Client<>>> clients;
    {
        Release letGo{release};
        for (std::size_t i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Client<>>(endpoint()));
        for (auto& c : clients) c->writeRaw("GET /api/v2.0/together HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    for (auto& c : clients) EXPECT_EQ(c->read().body(), "together");
    EXPECT_EQ(meet.loops.size(), 2u);
}

TEST_F(HttpServerTest, ShutdownClosesIdleConnectionsAndFinishesInFlightOnes) {
    auto busy = client();
    busy.writeRaw("GET /api/v2.0/slow HTTP/1.1\r\nHost: x\r\n\r\n");
    gate.entered.get_future().wait();
    // An idle keep-alive connection on the busy one's loop: once it is closed, the stop has reached that
    // loop, and the answer in flight must say that the connection closes. (On another loop its close would
    // tell nothing about the busy one's.)
    std::vector<std::unique_ptr<Client<>>> others;
    Client<>* idle = nullptr;
    for (int i = 0; i < 16 && !idle; ++i) {
        others.push_back(std::make_unique<Client<>>(endpoint()));
        if (others.back()->request(bh::verb::get, "/api/v2.0/loop").body() == std::to_string(gate.loop))
            idle = others.back().get();
    }
    ASSERT_TRUE(idle) << "no connection went to loop " << gate.loop;

    auto stopped = std::async(std::launch::async, [this] { server->shutdown(); });
    // The idle keep-alive connection is closed, which also shows that the shutdown has begun...
    EXPECT_TRUE(idle->closedByServer());
    // ...but it cannot be over while a request is still in flight.
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    bool lateConnected = false;
    try {
        Client<> late(endpoint());
        lateConnected = true;
    } catch (const boost::system::system_error&) {
    }
    EXPECT_FALSE(lateConnected) << "the listening socket is still open during shutdown";

    gate.release();
    Res r = busy.read();
    EXPECT_EQ(r.body(), "done");
    EXPECT_FALSE(r.keep_alive());
    EXPECT_TRUE(busy.closedByServer());
    stopped.get();
}

// The answer to a request, or none when the server closed the connection instead.
std::optional<Res> answer(Client<>& c) {
    try {
        return c.read();
    } catch (const boost::system::system_error&) {
        return std::nullopt;
    }
}

TEST_F(HttpServerTest, AStopAnswersWhatWasSentBeforeOrDuringIt) {
    // An idle keep-alive connection whose next request is on its way when the stop begins.
    auto waiting = client();
    EXPECT_EQ(waiting.request(bh::verb::get, "/api/v2.0").body(), "banner");
    // A connection with a request in flight and another one sent behind it.
    auto busy = client();
    busy.writeRaw("GET /api/v2.0/slow HTTP/1.1\r\nHost: x\r\n\r\n");
    gate.entered.get_future().wait();
    busy.writeRaw("GET /api/v2.0/items/behind HTTP/1.1\r\nHost: x\r\n\r\n");
    waiting.writeRaw("GET /api/v2.0/items/waiting HTTP/1.1\r\nHost: x\r\n\r\n");
    // Both are in the server's sockets before the stop begins, not merely written.
    ASSERT_TRUE(busy.waitUntilDelivered());
    ASSERT_TRUE(waiting.waitUntilDelivered());

    auto stopped = std::async(std::launch::async, [this] { server->shutdown(); });
    auto w = answer(waiting);
    ASSERT_TRUE(w) << "a request in the socket of an idle connection is answered";
    EXPECT_EQ(w->body(), "waiting|valid");
    EXPECT_TRUE(waiting.closedByServer());

    // Once the listening socket is closed the stop is under way; a request that arrives on the busy
    // connection now is still answered.
    for (bool listening = true; listening;) {
        try {
            Client<> probe(endpoint());
        } catch (const boost::system::system_error&) {
            listening = false;
        }
    }
    busy.writeRaw("GET /api/v2.0/items/during HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(busy.waitUntilDelivered());  // there before the answer in flight decides to keep the connection
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    gate.release();
    for (const char* body : {"done", "behind|valid", "during|valid"}) {
        auto r = answer(busy);
        ASSERT_TRUE(r) << body;
        EXPECT_EQ(r->body(), body);
    }
    EXPECT_TRUE(busy.closedByServer());
    stopped.get();
}

TEST_F(HttpServerTest, ARequestSentWithTheStopSignalIsAnswered) {
    // A client sends a request on its keep-alive connection while the stop signal arrives and the server
    // stops, at a different moment each time. A request that was in the server's socket before the
    // listening socket closed must be answered. In every other round the stop is held until the request is
    // known to be there, so that such rounds happen however busy the machine is; in the rest the race runs
    // free, and a listening socket that still took a connection after the request had arrived tells that it
    // came in time.
    fw::http::ServerConfig c2 = cfg;
    c2.shutdownGrace = std::chrono::seconds(60);
    int mustAnswer = 0, answered = 0;
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        const bool held = i % 2 == 0;
        fw::http::Server s(loops, fw::http::makeChain(router));
        s.start(c2);
        auto addr = s.address();
        tcp::endpoint ep(net::ip::make_address("127.0.0.1"),
                         static_cast<unsigned short>(std::stoi(addr.substr(addr.rfind(':') + 1))));
        Client<> c(ep);
        ASSERT_EQ(c.request(bh::verb::get, "/api/v2.0").body(), "banner");

        bool arrived = false, listenerOpenAfter = false;
        std::promise<void> arrivalKnown;
        std::thread sender([&] {
            // From nothing up to two milliseconds after the signal.
            for (auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(i % 40 * 50);
                 std::chrono::steady_clock::now() < until;) {
            }
            try {
                c.writeRaw("GET /api/v2.0/items/n" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n");
                arrived = c.waitUntilDelivered();
            } catch (const boost::system::system_error&) {
            }
            arrivalKnown.set_value();
            if (!arrived) return;
            try {
                Client<> probe(ep);
                listenerOpenAfter = true;
            } catch (const boost::system::system_error&) {
            }
        });
        ::kill(::getpid(), SIGTERM);
        s.waitForStopSignal();
        if (held) arrivalKnown.get_future().wait();
        s.shutdown();
        sender.join();

        auto r = answer(c);
        if (r) {
            ++answered;
            EXPECT_EQ(r->body(), "n" + std::to_string(i) + "|valid");
        }
        if (held) {
            EXPECT_TRUE(arrived) << "a request written before the stop began never reached the server";
        }
        if (arrived && (held || listenerOpenAfter)) {
            ++mustAnswer;
            EXPECT_TRUE(r) << "in the server's socket before the listening socket closed, and not answered";
        }
        EXPECT_TRUE(c.closedByServer());
    }
    EXPECT_GE(mustAnswer, 100);
    std::cout << mustAnswer << " of 200 requests came before the listening socket closed (100 of them held); "
              << answered << " were answered\n";
}

TEST_F(HttpServerTest, StopIsRequestedBySignalOrCall) {
    // The signal handler is in place once start() has returned.
    ::kill(::getpid(), SIGTERM);
    server->waitForStopSignal();

    fw::http::Server other(loops, fw::http::makeChain(router));
    fw::http::ServerConfig c2 = cfg;
    other.start(c2);
    std::thread t([&] { other.requestStop(); });
    other.waitForStopSignal();
    t.join();
    other.shutdown();
}

// Each timeout set to zero, so that the stalled phase ends at once instead of after a wait.
TEST_F(HttpServerTest, StalledClientsAreDisconnected) {
    using std::chrono::seconds;
    struct Case {
        const char* name;
        seconds header, body, idle;
        std::string send;      // what the client sends before it stalls
        bool answered;         // whether one answer comes before the close
    };
    const std::vector<Case> cases = {
        {"nothing sent", seconds(0), seconds(600), seconds(600), "", false},
        {"half a head", seconds(0), seconds(600), seconds(600), "GET /api/v2.0 HTTP/1.1\r\nHo", false},
        {"head without its body", seconds(600), seconds(0), seconds(600),
         "POST /api/v2.0/items HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc", false},
        {"idle after an answer", seconds(600), seconds(600), seconds(0),
         "GET /api/v2.0 HTTP/1.1\r\nHost: x\r\n\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fw::http::Server strict(loops, fw::http::makeChain(router));
        fw::http::ServerConfig sc = cfg;
        sc.headerTimeout = c.header;
        sc.bodyTimeout = c.body;
        sc.idleTimeout = c.idle;
        strict.start(sc);
        auto addr = strict.address();
        Client<> peer(tcp::endpoint(net::ip::make_address("127.0.0.1"),
                                    static_cast<unsigned short>(std::stoi(addr.substr(addr.rfind(':') + 1)))));
        if (!c.send.empty()) peer.writeRaw(c.send);
        if (c.answered) {
            EXPECT_EQ(peer.read().body(), "banner");
        }
        EXPECT_TRUE(peer.closedByServer());
        strict.shutdown();
    }
    EXPECT_EQ(handled.load(), 0);
}

TEST_F(HttpServerTest, PortInUseMakesStartThrow) {
    fw::http::Server second(loops, fw::http::makeChain(router));
    fw::http::ServerConfig c2 = cfg;
    c2.port = port;
    try {
        second.start(c2);
        FAIL() << "start() did not throw";
    } catch (const std::runtime_error& e) {
        std::string what = e.what();
        EXPECT_NE(what.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << what;
        EXPECT_NE(what.find("in use"), std::string::npos) << what;
    }
    // The first server is unaffected.
    EXPECT_EQ(client().request(bh::verb::get, "/api/v2.0").body(), "banner");
}

TEST_F(HttpServerTest, ServesOnAUnixSocket) {
    auto path = std::filesystem::temp_directory_path() / ("http-test-" + std::to_string(::getpid()) + ".sock");
    // A stale socket file of a process that is gone does not block the start.
    {
        net::io_context ioc;
        net::local::stream_protocol::acceptor stale(ioc, net::local::stream_protocol::endpoint(path.string()));
    }
    ASSERT_TRUE(std::filesystem::exists(path));

    fw::http::Server unixServer(loops, fw::http::makeChain(router));
    fw::http::ServerConfig c2 = cfg;
    c2.unixSocket = path.string();
    unixServer.start(c2);
    EXPECT_EQ(unixServer.address(), "http+unix: " + path.string());
    {
        Client<net::local::stream_protocol> c(net::local::stream_protocol::endpoint(path.string()));
        EXPECT_EQ(c.request(bh::verb::get, "/API/v2.0/items/Tok").body(), "Tok|valid");
        EXPECT_EQ(c.request(bh::verb::get, "/api/v2.0").body(), "banner");

        // A second server cannot take over a socket that is in use.
        fw::http::Server third(loops, fw::http::makeChain(router));
        EXPECT_THROW(third.start(c2), std::runtime_error);
    }
    unixServer.shutdown();
    EXPECT_FALSE(std::filesystem::exists(path));
}
