// How the server reads and frames requests at the edges of HTTP/1.1: transfer codings, Host, the limits of a
// head to the byte however its bytes arrive, the refusals' CORS headers, HEAD and Date. Raw bytes over real
// sockets against the server with the full middleware chain, and the reader on its own.

#include "Framework/Core/Loops.hpp"
#include "Framework/Http/Middleware.hpp"
#include "Framework/Http/RequestReader.hpp"
#include "Framework/Http/Router.hpp"
#include "Framework/Http/Server.hpp"
#include "Support/FeedReader.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bh = boost::beast::http;
using tcp = net::ip::tcp;
using fw::http::Request;
using fw::http::RequestReader;
using fw::http::Response;

namespace {

constexpr std::size_t kLineLimit = RequestReader::kRequestLineLimit;
constexpr std::size_t kSectionLimit = RequestReader::kHeaderSectionLimit;

// One answer as it came over the wire.
struct Answer {
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
    std::string body;

    std::string header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (beast::iequals(k, name)) return v;
        return {};
    }
    bool has(std::string_view name) const {
        for (const auto& h : headers)
            if (beast::iequals(h.first, name)) return true;
        return false;
    }
    // The headers whose names start with the prefix, names in lower case.
    std::map<std::string, std::string> withPrefix(std::string_view prefix) const {
        std::map<std::string, std::string> out;
        for (const auto& [k, v] : headers) {
            std::string lower(k);
            for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower.rfind(prefix, 0) == 0) out[lower] = v;
        }
        return out;
    }
};

Answer toAnswer(const bh::response<bh::string_body>& r) {
    Answer a;
    a.status = r.result_int();
    for (const auto& f : r) a.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    a.body = r.body();
    return a;
}

// A raw connection: bytes go out as given (whole or one byte per write), answers are read as they come.
// The receive timeout only turns a server that never answers into a failed test instead of a hung one.
class Raw {
public:
    explicit Raw(unsigned short port) : socket_(ioc_) {
        socket_.connect({net::ip::make_address("127.0.0.1"), port});
        timeval tv{30, 0};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        int one = 1;
        ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    void send(std::string_view bytes, bool byteByByte = false) {
        if (!byteByByte) {
            net::write(socket_, net::buffer(bytes));
            return;
        }
        for (char c : bytes) net::write(socket_, net::buffer(&c, 1));
    }

    // The next answer; fails the test when none comes.
    Answer read(bool headRequest = false) {
        bh::response_parser<bh::string_body> p;
        p.skip(headRequest);
        p.body_limit(boost::none);
        beast::error_code ec;
        bh::read(socket_, buffer_, p, ec);
        if (ec) {
            ADD_FAILURE() << "no answer: " << ec.message();
            return {};
        }
        return toAnswer(p.get());
    }

    // Every answer until the server closes the connection.
    std::vector<Answer> readUntilClosed() {
        std::vector<Answer> out;
        for (;;) {
            bh::response_parser<bh::string_body> p;
            p.body_limit(boost::none);
            beast::error_code ec;
            bh::read(socket_, buffer_, p, ec);
            if (ec == bh::error::end_of_stream || ec == net::error::connection_reset) return out;
            if (ec) {
                ADD_FAILURE() << "reading answers: " << ec.message();
                return out;
            }
            out.push_back(toAnswer(p.get()));
        }
    }

    // The bytes of the next answer's head exactly as sent.
    std::string readHeadBytes() {
        for (;;) {
            const std::string all = beast::buffers_to_string(buffer_.data());
            if (const auto end = all.find("\r\n\r\n"); end != std::string::npos) {
                buffer_.consume(end + 4);
                return all.substr(0, end + 4);
            }
            beast::error_code ec;
            const std::size_t n = socket_.read_some(buffer_.prepare(4096), ec);
            if (ec) {
                ADD_FAILURE() << "no head: " << ec.message();
                return all;
            }
            buffer_.commit(n);
        }
    }

private:
    net::io_context ioc_;
    tcp::socket socket_;
    beast::flat_buffer buffer_;
};

class HttpFramingTest : public ::testing::Test {
protected:
    static constexpr std::size_t kBodyLimit = 1000;

    void SetUp() override {
        using Aw = net::awaitable<Response>;
        auto api = router.root().grouped("api").grouped("v2.0");
        api.get("", [](Request&) -> Aw { co_return Response::text(200, "banner"); });
        auto items = api.grouped("items");
        items.get(":x", [](Request& r) -> Aw { co_return Response::text(200, r.param("x")->value); });
        // POST only: no GET route on this path.
        items.post("", [this](Request& r) -> Aw {
            {
                std::lock_guard lock(m);
                stored.push_back(r.body);
            }
            co_return Response::json(201, "{\"size\":" + std::to_string(r.body.size()) + "}");
        });

        server = std::make_unique<fw::http::Server>(loops, fw::http::makeChain(router));
        cfg.port = 0;
        cfg.bodyLimit = kBodyLimit;
        // A head that never completes is not ended by a timeout within any test: an answer that comes
        // came because of the bytes sent.
        cfg.headerTimeout = std::chrono::seconds(600);
        server->start(cfg);
        const auto addr = server->address();
        port = static_cast<unsigned short>(std::stoi(addr.substr(addr.rfind(':') + 1)));
    }

    void TearDown() override {
        server->shutdown();
        server.reset();
    }

    Raw connect() const { return Raw(port); }

    // The CORS headers the outer layer adds to every answer of a request with an Origin.
    std::map<std::string, std::string> outerCors() const {
        auto raw = connect();
        raw.send("GET /api/v2.0/none HTTP/1.1\r\nHost: x\r\nOrigin: https://app.example\r\n\r\n");
        auto cors = raw.read().withPrefix("access-control-");
        EXPECT_EQ(cors["access-control-allow-origin"], "*");
        return cors;
    }

    std::vector<std::string> storedBodies() {
        std::lock_guard lock(m);
        return stored;
    }

    fw::EventLoopGroup loops{2};
    fw::http::Router router;
    fw::http::ServerConfig cfg;
    std::unique_ptr<fw::http::Server> server;
    unsigned short port = 0;
    std::mutex m;
    std::vector<std::string> stored;
};

// A GET whose request line has exactly `lineSize` bytes (without its CRLF) and whose header section, after
// the request line up to and including the empty line, has exactly `sectionSize` bytes.
std::string getOfSize(std::size_t lineSize, std::size_t sectionSize) {
    const std::string prefix = "GET /api/v2.0/items/";
    const std::string suffix = " HTTP/1.1";
    std::string head = prefix + std::string(lineSize - prefix.size() - suffix.size(), 'a') + suffix + "\r\n";
    std::string section = "Host: x\r\n";
    const std::string name = "X-Pad: ";
    const std::size_t pad = sectionSize - section.size() - name.size() - 4;  // its CRLF and the empty line
    section += name + std::string(pad, 'p') + "\r\n\r\n";
    return head + section;
}

// What a browser sends beside its request line.
const std::string kBrowserHeaders =
    "Host: 127.0.0.1:3003\r\n"
    "Connection: keep-alive\r\n"
    "sec-ch-ua: \"Chromium\";v=\"120\", \"Not?A_Brand\";v=\"8\"\r\n"
    "sec-ch-ua-mobile: ?0\r\n"
    "sec-ch-ua-platform: \"Linux\"\r\n"
    "Upgrade-Insecure-Requests: 1\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8,"
    "application/signed-exchange;v=b3;q=0.7\r\n"
    "Sec-Fetch-Site: none\r\n"
    "Sec-Fetch-Mode: navigate\r\n"
    "Sec-Fetch-User: ?1\r\n"
    "Sec-Fetch-Dest: document\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Accept-Language: en-GB,en-US;q=0.9,en;q=0.8\r\n"
    "Cookie: session=0123456789abcdef0123456789abcdef; theme=dark; consent=yes\r\n"
    "Origin: https://app.example\r\n"
    "\r\n";

}  // namespace

TEST_F(HttpFramingTest, TransferCodingsOtherThanAFinalChunkedAreRefusedAndTheRestIsNeverARequest) {
    // The body, read as chunked, is "hello"; read any other way its bytes would be the smuggled request.
    const std::string chunkedBody = "5\r\nhello\r\n0\r\n\r\n";
    const std::string smuggled = "GET /api/v2.0/items/smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        std::vector<std::string> codings;  // one Transfer-Encoding field each
        unsigned status;
    };
    const std::vector<Case> cases = {
        {{"gzip"}, 400},
        {{"identity"}, 400},
        {{"chunked, gzip"}, 400},
        {{"chunked, chunked"}, 400},
        {{"chunked", "chunked"}, 400},
        {{""}, 400},
        {{"chunked;ext=1"}, 400},
        {{"foo, chunked"}, 501},
        {{"gzip, chunked"}, 501},
        {{"gzip", "chunked"}, 501},
        {{"identity, chunked"}, 501},
        // Sound framing, in any letter case and with empty list elements: the body is stored, and what
        // follows it is the next request.
        {{"chunked"}, 201},
        {{"Chunked"}, 201},
        {{" , chunked ,"}, 201},
    };
    for (const auto& c : cases) {
        std::string fields;
        for (const auto& v : c.codings) fields += "Transfer-Encoding: " + v + "\r\n";
        SCOPED_TRACE(fields);
        stored.clear();
        auto raw = connect();
        raw.send("POST /api/v2.0/items HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n" + chunkedBody + smuggled +
                 "GET /api/v2.0/items/last HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        const auto answers = raw.readUntilClosed();
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers[0].status, c.status);
        if (c.status == 201) {
            EXPECT_EQ(storedBodies(), std::vector<std::string>{"hello"});
            ASSERT_EQ(answers.size(), 3u);
            EXPECT_EQ(answers[1].body, "smuggled");
            EXPECT_EQ(answers[2].body, "last");
        } else {
            EXPECT_TRUE(storedBodies().empty()) << "the handler ran";
            EXPECT_EQ(answers.size(), 1u) << "bytes after a refused head were answered as a request";
            EXPECT_EQ(answers[0].header("Connection"), "close");
            EXPECT_EQ(answers[0].body, std::string(R"({"error":true,"reason":")") +
                                           (c.status == 400 ? "Bad Request" : "Not Implemented") + "\"}");
        }
    }
}

TEST_F(HttpFramingTest, Http11NamesItsHostOnceAndNoRequestNamesItTwice) {
    struct Case {
        const char* name;
        std::string request;
        unsigned status;
    };
    const std::vector<Case> cases = {
        {"1.1 with Host", "GET /api/v2.0 HTTP/1.1\r\nHost: x\r\n\r\n", 200},
        {"1.1 with an empty Host", "GET /api/v2.0 HTTP/1.1\r\nHost:\r\n\r\n", 200},
        {"1.1 without Host", "GET /api/v2.0 HTTP/1.1\r\nAccept: */*\r\n\r\n", 400},
        {"1.1 with two Host fields", "GET /api/v2.0 HTTP/1.1\r\nHost: x\r\nhost: x\r\n\r\n", 400},
        {"1.0 without Host", "GET /api/v2.0 HTTP/1.0\r\n\r\n", 200},
        {"1.0 with two Host fields", "GET /api/v2.0 HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto raw = connect();
        raw.send(c.request + "GET /api/v2.0 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        const auto answers = raw.readUntilClosed();
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers[0].status, c.status);
        // A refusal closes the connection; HTTP/1.0 closes it after its answer anyway.
        const bool keepsOn = c.status == 200 && c.request.find("HTTP/1.1") != std::string::npos;
        EXPECT_EQ(answers.size(), keepsOn ? 2u : 1u);
    }
}

TEST_F(HttpFramingTest, AHostValueIsAHostWithAnOptionalPortOrTheRequestIsRefused) {
    const auto cors = outerCors();
    struct Case {
        std::string value;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"", true},  // what a client sends for a target without an authority
        {"127.0.0.1:3003", true},
        {"app.example:", true},  // an empty port
        {"[::1]:3003", true},
        {"[::1]:", true},
        {"[::ffff:192.0.2.1]", true},
        {"[v1.fe80::a+en1]", true},
        {"caf%C3%A9.example", true},
        {"a!$&'()*+,;=b", true},
        {std::string(10000, 'n') + ".example:80", true},
        {"a, b", false},
        {"a b", false},
        {"a:b", false},
        {"a:3003:1", false},
        {"a/b", false},
        {"a@b", false},
        {"[::1", false},
        {"[::1]x", false},
        {"[1:2:3:4:5:6:7:8:9]", false},
        {"[fe80::1%25en1]", false},
        {"[v1.]", false},
        {"caf%C3%g9.example", false},
        {"café.example", false},
        {"a:80a", false},
        {std::string("a\0b", 3), false},
        {"a\x01" "b", false},
        {"a\tb", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.size() > 40 ? "a long name" : c.value);
        for (const char* version : {"HTTP/1.1", "HTTP/1.0"}) {
            SCOPED_TRACE(version);
            auto raw = connect();
            raw.send(std::string("GET /api/v2.0 ") + version + "\r\nHost: " + c.value +
                     "\r\nOrigin: https://app.example\r\nConnection: keep-alive\r\n\r\n"
                     "GET /api/v2.0 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
            const auto answers = raw.readUntilClosed();
            ASSERT_FALSE(answers.empty());
            EXPECT_EQ(answers[0].status, c.valid ? 200u : 400u);
            // A refusal closes the connection: the request behind it is never answered. The refusal carries
            // the CORS headers whether the parser took the head (and its Origin) or refused its bytes.
            EXPECT_EQ(answers.size(), c.valid ? 2u : 1u);
            EXPECT_EQ(answers[0].header("Connection") == "close", !c.valid);
            EXPECT_EQ(answers[0].withPrefix("access-control-"), cors);
        }
    }
}

TEST_F(HttpFramingTest, HeadLimitsHoldToTheByteHoweverTheBytesArrive) {
    struct Case {
        const char* name;
        std::string request;
        unsigned status;
    };
    const std::vector<Case> cases = {
        {"request line at its limit", getOfSize(kLineLimit, 64), 200},
        {"request line a byte over", getOfSize(kLineLimit + 1, 64), 414},
        {"header section at its limit", getOfSize(200, kSectionLimit), 200},
        {"header section a byte over", getOfSize(200, kSectionLimit + 1), 431},
        {"both at their limits", getOfSize(kLineLimit, kSectionLimit), 200},
        {"an 8,000-byte request line with a browser's headers",
         "GET /api/v2.0/items/" + std::string(8000 - 29, 'b') + " HTTP/1.1\r\n" + kBrowserHeaders, 200},
    };
    for (const auto& c : cases) {
        for (bool byteByByte : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byteByByte ? ", byte by byte" : ", whole"));
            auto raw = connect();
            raw.send(c.request, byteByByte);
            const Answer a = raw.read();
            EXPECT_EQ(a.status, c.status);
            if (c.status == 200) {
                EXPECT_EQ(a.body.find_first_not_of("ab"), std::string::npos);
                EXPECT_EQ(a.header("Connection"), "");
            } else {
                EXPECT_EQ(a.header("Connection"), "close");
            }
        }
    }
    // The request line of the browser case really is 8,000 bytes.
    EXPECT_EQ(cases.back().request.find("\r\n"), 8000u);
}

TEST_F(HttpFramingTest, AStartLineThatCannotBecomeARequestLineIsRefusedAtOnce) {
    // Nothing after these bytes is sent, and no timeout ends the wait: the answer comes because no request
    // line begins this way.
    for (std::string prefix : {"GET /api/v2.0 HTTP/2", "GET /api/v2.0 HTTP/1.2", "GET  /", "G@T", "\r\n",
                               "GET /api/v2.0 HTTP/1.1\n", "GET /a\x7f", "GET /api/v2.0 HTTP/1.1\r\r"}) {
        for (bool byteByByte : {false, true}) {
            SCOPED_TRACE(prefix + (byteByByte ? ", byte by byte" : ", whole"));
            auto raw = connect();
            raw.send(prefix, byteByByte);
            const Answer a = raw.read();
            EXPECT_EQ(a.status, 400u);
            EXPECT_EQ(a.body, R"({"error":true,"reason":"Bad Request"})");
        }
    }
}

TEST_F(HttpFramingTest, TheServersOwnRefusalsCarryTheOuterCorsHeaders) {
    const std::string origin = "Origin: https://app.example\r\n";
    const auto cors = outerCors();

    struct Case {
        const char* name;
        std::string request;
        unsigned status;
        bool corsHeaders;
    };
    const std::vector<Case> cases = {
        {"body too large", "POST /api/v2.0/items HTTP/1.1\r\nHost: x\r\n" + origin + "Content-Length: 5000\r\n\r\n",
         413, true},
        {"chunked body grows too large",
         "POST /api/v2.0/items HTTP/1.1\r\nHost: x\r\n" + origin + "Transfer-Encoding: chunked\r\n\r\n" +
             "3e8\r\n" + std::string(1000, 'z') + "\r\n0\r\n\r\n",
         413, true},
        {"no Host", "GET /api/v2.0 HTTP/1.1\r\n" + origin + "\r\n", 400, true},
        {"a coding before chunked", "POST /api/v2.0/items HTTP/1.1\r\nHost: x\r\n" + origin +
                                        "Transfer-Encoding: gzip, chunked\r\n\r\n", 501, true},
        {"malformed field", "GET /api/v2.0 HTTP/1.1\r\nHost: x\r\n" + origin + "Bad Field\r\n\r\n", 400, true},
        // Heads that were not read: whether they carried Origin is unknown, and the headers are there.
        {"request line too long", getOfSize(kLineLimit + 1, 64), 414, true},
        {"header section too large", getOfSize(200, kSectionLimit + 1), 431, true},
        {"no request line", "NOT HTTP\r\n", 400, true},
        // A head that was read whole without Origin gets none, as every other answer.
        {"body too large, no Origin", "POST /api/v2.0/items HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n",
         413, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto raw = connect();
        raw.send(c.request);
        const Answer a = raw.read();
        EXPECT_EQ(a.status, c.status);
        const std::map<std::string, std::string> none;
        EXPECT_EQ(a.withPrefix("access-control-"), (c.corsHeaders ? cors : none));
        EXPECT_FALSE(a.has("Vary"));
        EXPECT_TRUE(a.has("Date"));
        EXPECT_EQ(a.header("Content-Type"), "application/json; charset=utf-8");
    }
    EXPECT_TRUE(storedBodies().empty());
}

TEST_F(HttpFramingTest, HeadAnswersWhatGetAnswersWithoutTheBody) {
    auto raw = connect();
    for (std::string target : {"/api/v2.0", "/API/v2.0/items/Token%2F1"}) {
        SCOPED_TRACE(target);
        const std::string origin = "Origin: https://app.example\r\n";
        raw.send("GET " + target + " HTTP/1.1\r\nHost: x\r\n" + origin + "\r\n");
        Answer get = raw.read();
        raw.send("HEAD " + target + " HTTP/1.1\r\nHost: x\r\n" + origin + "\r\n");
        Answer head = raw.read(true);
        EXPECT_EQ(head.status, 200u);
        EXPECT_FALSE(get.body.empty());
        EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size()));
        // The same head but for the moment it was made.
        auto withoutDate = [](Answer a) {
            std::erase_if(a.headers, [](const auto& h) { return beast::iequals(h.first, "Date"); });
            return a.headers;
        };
        EXPECT_EQ(withoutDate(head), withoutDate(get));
    }
    // A path without a GET route is not found, for HEAD as before; the announced body is not sent.
    raw.send("HEAD /api/v2.0/items HTTP/1.1\r\nHost: x\r\n\r\n");
    const Answer missing = raw.read(true);
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.header("Content-Length"), std::to_string(std::string(R"({"error":true,"reason":"Not Found"})").size()));
    // Had a body followed any HEAD answer, this answer would not be read as the next one.
    raw.send("GET /api/v2.0/items/after HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(raw.read().body, "after");
}

TEST_F(HttpFramingTest, EveryAnswerCarriesTheDateOfItsSecond) {
    const std::regex imfFixdate(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)");
    auto secondsOf = [](const std::string& date) {
        std::tm tm{};
        const char* end = ::strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
        EXPECT_TRUE(end && *end == '\0') << date;
        return static_cast<std::int64_t>(::timegm(&tm));
    };
    auto raw = connect();
    for (std::string request : {"GET /api/v2.0 HTTP/1.1\r\nHost: x\r\n\r\n",          // an answer of a route
                                "GET /api/v2.0/nothing HTTP/1.1\r\nHost: x\r\n\r\n",  // a failure
                                "GET /api/v2.0 HTTP/1.1\r\n\r\n"}) {                  // the server's refusal
        SCOPED_TRACE(request);
        const std::int64_t before = std::time(nullptr);
        raw.send(request);
        const Answer a = raw.read();
        const std::int64_t after = std::time(nullptr);
        const std::string date = a.header("Date");
        EXPECT_TRUE(std::regex_match(date, imfFixdate)) << date;
        EXPECT_GE(secondsOf(date), before);
        EXPECT_LE(secondsOf(date), after);
    }

    // The interim answer is the status line alone.
    auto upload = connect();
    upload.send("POST /api/v2.0/items HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    EXPECT_EQ(upload.readHeadBytes(), "HTTP/1.1 100 Continue\r\n\r\n");
    upload.send("ok");
    EXPECT_TRUE(upload.read().has("Date"));
}

TEST(HttpDateTest, WritesTheImfFixdateOfASecond) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    for (const auto& c : std::vector<Case>{{0, "Thu, 01 Jan 1970 00:00:00 GMT"},
                                           {1798307591, "Sat, 26 Dec 2026 17:53:11 GMT"},
                                           {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
                                           {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"}}) {
        char out[fw::http::kHttpDateSize];
        fw::http::writeHttpDate(out, c.seconds);
        EXPECT_EQ(std::string(out, sizeof out), c.text);
    }
}

namespace {

// What a reader makes of bytes fed in pieces of `piece` bytes (0: all at once): the requests' targets and
// how it ended.
struct Reading {
    std::vector<std::string> targets;
    std::string end;  // "waiting", or the refusal's status
    friend bool operator==(const Reading&, const Reading&) = default;
};

Reading readPieces(std::string_view bytes, std::size_t piece) {
    RequestReader reader(1000);
    Reading out;
    std::size_t pos = 0;
    for (;;) {
        switch (reader.parse()) {
            case RequestReader::Step::NeedMore: {
                if (pos == bytes.size()) {
                    out.end = "waiting";
                    return out;
                }
                const std::size_t n = std::min(piece == 0 ? bytes.size() : piece, bytes.size() - pos);
                feedReader(reader, bytes.substr(pos, n));
                pos += n;
                break;
            }
            case RequestReader::Step::HeadDone: break;
            case RequestReader::Step::Done: out.targets.push_back(reader.take().request.target); break;
            case RequestReader::Step::Refused: out.end = std::to_string(reader.refusal().status); return out;
        }
    }
}

}  // namespace

TEST(RequestReaderTest, HeadsAreJudgedByTheirBytesAloneNotByTheirCuts) {
    const std::string ok = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::string end;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"pipelined requests", ok + ok + "GET /b HTTP/1.1\r\nHo", "waiting", 2},
        {"line at its limit, then more", getOfSize(kLineLimit, 64) + ok, "waiting", 2},
        {"line at its limit, CR not yet followed", getOfSize(kLineLimit, 64).substr(0, kLineLimit + 1), "waiting", 0},
        {"line over its limit before its CRLF came", getOfSize(kLineLimit + 1, 64).substr(0, kLineLimit + 1), "414", 0},
        {"section at its limit", getOfSize(100, kSectionLimit), "waiting", 1},
        {"section at its limit but its last LF", getOfSize(100, kSectionLimit).substr(0, 102 + kSectionLimit - 1),
         "waiting", 0},
        {"section over its limit", ok + getOfSize(100, kSectionLimit + 1), "431", 1},
        {"section over its limit, cut at it", getOfSize(100, kSectionLimit + 1).substr(0, 102 + kSectionLimit), "431",
         0},
        {"an empty section", "GET /a HTTP/1.0\r\n\r\n", "waiting", 1},
        {"a bad start after a request", ok + "GET /a HTTP/1.1 \r\n", "400", 1},
        {"a smuggled request behind gzip", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + ok,
         "400", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reading whole = readPieces(c.bytes, 0);
        EXPECT_EQ(whole.end, c.end);
        EXPECT_EQ(whole.targets.size(), c.requests);
        for (std::size_t piece : {1, 2, 7, 4096}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(readPieces(c.bytes, piece), whole);
        }
    }
}

TEST(RequestReaderTest, AHostValueIsAUriHostAndAnOptionalPort) {
    const std::vector<std::string> valid = {
        "", "x", "localhost:3003", "a-b_c~d.e", "!$&'()*+,;=", "a,b", "%41%7a", "%C3%A9t%C3%A9.example",
        // A dotted-decimal address, and what only looks like one, are names as well.
        "127.0.0.1", "127.0.0.1:3003", "999.1.1.1", "01.02.03.04", "1.2.3",
        // The port is digits, maybe none, of any length; the name before it may be empty.
        "x:", "x:0", "x:99999999999", ":3003", ":",
        // The forms of an IPv6 address, "::" standing for one group or more.
        "[::]", "[::1]", "[::1]:3003", "[::1]:", "[1:2:3:4:5:6:7:8]", "[1:2:3:4:5:6:7::]", "[::2:3:4:5:6:7:8]",
        "[1::8]", "[1:2::7:8]", "[1:2:3::5:6:7:8]", "[FE80::a:B]", "[0000:ffff::abcd]", "[::ffff:192.0.2.1]",
        "[1:2:3:4:5:6:1.2.3.4]", "[1:2:3:4:5::255.255.255.255]", "[::0.0.0.0]", "[1::250.249.199.9]",
        // IPvFuture.
        "[v1.x]", "[V1f.a:b!$]", "[v7.::1]:80", "[vA.-._~]",
    };
    const std::vector<std::string> invalid = {
        "a, b", "a b", "a\tb", "a:b", "a:3003:1", "a/b", "a@b", "a?b", "a#b", "a[b]", "a\\b", "a\"b", "a%b",
        "a:-1", "a:+80", "a: 80", "a:0x50", "a:1:", "%", "%4", "%4g", "%g4", "a%zz", "caf\xc3\xa9", "a\x7f",
        // Brackets hold an IPv6 address or IPvFuture, and only at the start of the value.
        "[::1", "::1", "::1]", "[::1]x", "[::1]:x", "[::1]:80:", "[::1]]", "[[::1]]", "x[::1]", "[a]", "[]",
        "[x.example]", "[127.0.0.1]", "[ ::1]", "[::1 ]",
        // Too many groups, too few, or "::" where it cannot stand.
        "[1:2:3:4:5:6:7:8:9]", "[1:2:3:4:5:6:7]", "[1:2:3:4:5:6:7:8::]", "[::1:2:3:4:5:6:7:8]", "[1:2:3:4::5:6:7:8]",
        "[::1::]", "[1::2::3]", "[:::]", "[:1::]", "[1::2:]", "[:1:2:3:4:5:6:7:8]", "[1:2:3:4:5:6:7:8:]",
        "[12345::]", "[g::]", "[1:-2::]",
        // An IPv4 tail: four octets of 0 to 255 without leading zeros, only at the end, worth two groups.
        "[::1.2.3]", "[::1.2.3.4.5]", "[::256.0.0.1]", "[::01.2.3.4]", "[::1.2.3.]", "[::1..2.3]", "[::1.2.3.4a]",
        "[1.2.3.4::]", "[::1.2.3.4:5]", "[1.2.3.4]", "[1:2:3:4:5:6:7:1.2.3.4]", "[1:2:3:4:5:6::1.2.3.4]",
        "[1:2:3:4:5:1.2.3.4]", "[::1234.0.0.1]",
        // A zone ID is no part of an address in a URI.
        "[fe80::1%eth0]", "[fe80::1%25eth0]",
        // IPvFuture needs a hex version, a dot and something after it, of its own bytes.
        "[v.x]", "[v1.]", "[v1x]", "[vg.x]", "[v1.x/y]", "[v1.x%41]", "[w1.x]", "[v1.x]y",
    };
    for (const auto& [values, end] : {std::pair{&valid, "waiting"}, std::pair{&invalid, "400"}}) {
        for (const auto& value : *values) {
            SCOPED_TRACE(value);
            const Reading r = readPieces("GET /a HTTP/1.1\r\nHost: " + value + "\r\n\r\n", 0);
            EXPECT_EQ(r.end, end);
            EXPECT_EQ(r.targets.size(), end == std::string("waiting") ? 1u : 0u);
        }
    }
}
