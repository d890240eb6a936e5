// Opening and closing a client's connections: the host name looked up off the loop, libpq's non-blocking
// connect driven by the loop, the session set up, and pipeline mode entered.

#include "Framework/Db/Client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <unistd.h>

#include <charconv>

namespace fw::pg {

namespace asio = boost::asio;
using asio::awaitable;

namespace {
// A peer that is gone without a word (a host that lost its network, a link that went down) is found within
// about half a minute on both sides, idle or not: keepalive probes after 10 s of silence, every 5 s, and no
// more than 30 s for data or probes to go unacknowledged. The server's side matters most: a server process
// whose client vanished would otherwise hold what it holds (a lock, a snapshot) for TCP's two hours.
constexpr const char* kKeepaliveIdle = "10", *kKeepaliveInterval = "5", *kKeepaliveCount = "4",
                      *kUserTimeoutMs = "30000";

// Settings of the server's side are made by statements on the new session, before anything else runs on it,
// not by the startup packet's options: a pooler in front of the server (PgBouncer) refuses those. Sent with
// the simple protocol, so that each statement runs on its own and under the settings made before it.
const std::string kServerKeepalives = std::string("SET tcp_keepalives_idle = ") + kKeepaliveIdle +
                                      "; SET tcp_keepalives_interval = " + kKeepaliveInterval +
                                      "; SET tcp_keepalives_count = " + kKeepaliveCount +
                                      "; SET tcp_user_timeout = " + kUserTimeoutMs + "; ";
// A session (the start's migrations, locks and index builds) runs for as long as its work needs, whatever
// time-outs the role or the database sets for their sessions. Its first statement turns off the one that
// could end the others; then which server process it is (behind a pooler, libpq's own idea of that is the
// pooler's).
const std::string kSessionSetUp = "SET statement_timeout = 0; SET lock_timeout = 0; "
                                  "SET idle_in_transaction_session_timeout = 0; SET idle_session_timeout = 0; " +
                                  kServerKeepalives + "SELECT pg_backend_pid()";

// A connection for requests: its statements end at the request limit, or at a shorter limit that the role or
// the database sets; it stays open however long it idles between requests (a role's idle_session_timeout
// would end it with a batch on its way); then which server process it is (with its start, since a pid may be
// reused) and the server's clock.
std::string requestSetUp(std::chrono::milliseconds limit) {
    const std::string ms = std::to_string(limit.count());
    return "SET idle_session_timeout = 0; " + kServerKeepalives +
           "SELECT set_config('statement_timeout', CASE WHEN s.setting::bigint BETWEEN 1 AND " + ms +
           " THEN s.setting ELSE '" + ms +
           "' END, false), pg_backend_pid(), extract(epoch FROM a.backend_start)::text, "
           "extract(epoch FROM clock_timestamp())::text "
           "FROM pg_settings s, pg_stat_activity a WHERE s.name = 'statement_timeout' AND a.pid = pg_backend_pid()";
}
// Ends the server process of a connection that was given up, if it is still that process.
constexpr const char* kEndBackend =
    "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
    "WHERE pid = $1::int AND extract(epoch FROM backend_start)::text = $2";

// Microseconds since the Unix epoch from the text of extract(epoch ...) ("1767590369.123456"); 0 when it is
// no such text.
std::int64_t epochMicros(std::string_view text) {
    std::int64_t seconds = 0, micros = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, seconds);
    if (ec != std::errc()) return 0;
    if (p < end && *p == '.') {
        int digits = 0;
        for (++p; p < end && digits < 6 && *p >= '0' && *p <= '9'; ++p, ++digits) micros = micros * 10 + (*p - '0');
        for (; digits < 6; ++digits) micros *= 10;
    }
    return seconds * 1000000 + (seconds < 0 ? -micros : micros);
}

int pidOf(std::string_view text) {
    int pid = 0;
    std::from_chars(text.data(), text.data() + text.size(), pid);
    return pid;
}

struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using OwnedResult = std::unique_ptr<PGresult, ResultFree>;
}  // namespace

Client::Client(asio::io_context& loop, const Settings& s, Kind kind)
    : loop_(loop),
      settings_(s),
      kind_(kind),
      tcp_(s.host.empty() || s.host.front() != '/'),
      limitTimer_(loop),
      reportTimer_(loop) {}

Client::~Client() {
    if (link_) closeLink(*link_);
    for (auto& l : retired_) closeLink(*l);
}

int Client::backendPid() const { return link_ && link_->ready ? link_->pid : 0; }

std::string Client::serverText(const std::string& hostaddr) const {
    if (!tcp_) return "server on socket \"" + settings_.host + "/.s.PGSQL." + portText() + "\"";
    std::string out = "server at \"" + settings_.host + "\"";
    if (!hostaddr.empty() && hostaddr != settings_.host) out += " (" + hostaddr + ")";
    return out + ", port " + portText();
}

void Client::startConnect() {
    spent_ = true;
    link_ = std::make_shared<Link>(loop_);
    asio::co_spawn(loop_, connect(link_), asio::detached);
}

// Every wait of a connect ends with a look at the link: one closed meanwhile (the client was closed, and may
// be gone) is left as it is, and nothing of the client is touched any more.
awaitable<void> Client::connect(LinkPtr link) {
    std::string failure;
    try {
        // Every keyword is given explicitly so that libpq's own defaults, PG* variables and password
        // files never decide where or as whom we connect. Empty names would make libpq fall back, so they
        // fail here instead.
        if (settings_.host.empty()) throw Error("could not connect to the database: the host name is empty");
        if (settings_.user.empty()) throw Error("could not connect to the database: the user name is empty");
        if (settings_.database.empty())
            throw Error("could not connect to the database: the database name is empty");
        std::string hostaddr;
        if (tcp_) {
            if (settings_.hostLookup)
                hostaddr = co_await settings_.hostLookup(settings_.host);
            else
                hostaddr = co_await lookup();
            if (link->closed) co_return;
        }
        link->where = serverText(hostaddr);
        std::string port = portText();
        std::vector<const char*> keys, vals;
        auto kv = [&](const char* k, const std::string& v) {
            keys.push_back(k);
            vals.push_back(v.c_str());
        };
        std::string pw = settings_.password.value_or("");
        // libpq warns on standard error about a password file that is not a plain file, /dev/null
        // included; a path below a file never exists, so it is skipped without a word.
        const std::string disable = "disable", noPassFile = "/dev/null/pgpass", utf8 = "UTF8",
                          app = "halvorn-mobile-services", zero = "0", one = "1", idle = kKeepaliveIdle,
                          interval = kKeepaliveInterval, count = kKeepaliveCount, userTimeout = kUserTimeoutMs;
        kv("host", settings_.host);
        if (!hostaddr.empty()) kv("hostaddr", hostaddr);
        kv("port", port);
        kv("user", settings_.user);
        if (settings_.password) kv("password", pw);
        kv("dbname", settings_.database);
        kv("sslmode", disable);
        kv("gssencmode", disable);
        kv("passfile", noPassFile);
        kv("client_encoding", utf8);
        kv("application_name", app);
        kv("connect_timeout", zero);
        kv("keepalives", one);
        kv("keepalives_idle", idle);
        kv("keepalives_interval", interval);
        kv("keepalives_count", count);
        kv("tcp_user_timeout", userTimeout);
        keys.push_back(nullptr);
        vals.push_back(nullptr);
        link->conn = PQconnectStartParams(keys.data(), vals.data(), 0);
        if (!link->conn) throw Error("could not connect to the database: out of memory");
        if (PQstatus(link->conn) == CONNECTION_BAD) throw Error("could not connect to the database: " + errorText(*link));
        // Server notices ("already exists, skipping") are not failures and stay off the console; only one
        // that ends the session is kept, as the cause of what fails with it.
        PQsetNoticeReceiver(link->conn, &Client::onNotice, link.get());

        const auto deadline = Clock::now() + settings_.connectWait;
        const std::string noConnection = "could not connect to the database: connection to " + link->where +
                                         " failed: no connection within " + secondsText(settings_.connectWait);
        PostgresPollingStatusType st = PGRES_POLLING_WRITING;
        while (true) {
            if (st == PGRES_POLLING_OK) break;
            if (st == PGRES_POLLING_FAILED) throw Error("could not connect to the database: " + errorText(*link));
            rewrapSocket(*link);
            if (Clock::now() >= deadline) throw Error(noConnection);
            co_await waitSocket(*link, st == PGRES_POLLING_READING, deadline);
            if (link->closed) co_return;
            st = PQconnectPoll(link->conn);
        }
        // Only now: PQsetnonblocking clears the connection's message, and a failure of the connect
        // itself must keep the part that names the server ("connection to server at ... failed: ...").
        if (PQsetnonblocking(link->conn, 1) != 0)
            throw Error("could not connect to the database: " + errorText(*link));
        rewrapSocket(*link);
        co_await setUp(*link, deadline);
        if (link->closed) co_return;
        if (PQenterPipelineMode(link->conn) != 1) throw Error("could not connect to the database: " + errorText(*link));
    } catch (const Error& e) {
        failure = e.what();
    } catch (const std::exception& e) {
        failure = "could not connect to the database: " + oneLine(e.what());
    }
    if (link->closed) co_return;
    if (!failure.empty()) {
        closeLink(*link);
        if (link_ == link) link_.reset();
        auto err = std::make_exception_ptr(Error(failure));
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (auto& b : waiting) complete(b, err);
        co_return;
    }
    link->ready = true;
    link->lastHeard = Clock::now();
    asio::co_spawn(loop_, readLoop(link), asio::detached);
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& b : waiting)
        if (!b->done) send(b);
}

// The session's settings, before its pipeline; for requests also the server's clock and the end of the server
// processes of connections given up before this one.
awaitable<void> Client::setUp(Link& link, Clock::time_point deadline) {
    const bool requests = kind_ == Kind::Requests;
    // Arguments built before the co_await: GCC 12 fails on temporaries inside one.
    std::string sql = requests ? requestSetUp(settings_.requestLimit) : kSessionSetUp;
    std::vector<std::string> none;
    OwnedResult set(co_await roundTrip(link, std::move(sql), std::move(none), deadline));
    if (link.closed) co_return;
    if (!set || PQresultStatus(set.get()) != PGRES_TUPLES_OK || PQntuples(set.get()) != 1)
        throw Error("could not connect to the database: connection to " + link.where +
                    " failed: setting up the session: " + (set ? statementCause(set.get()) : std::string("no answer")));
    const auto text = [&](int col) { return std::string_view(PQgetvalue(set.get(), 0, col)); };
    if (!requests) {
        link.pid = pidOf(text(0));
        co_return;
    }
    link.pid = pidOf(text(1));
    link.backendStart = std::string(text(2));
    // Read once it has arrived: the server's clock then was at most this far ahead of ours.
    serverClockOffset_ = epochMicros(text(3)) - steadyMicros(Clock::now());

    // A process that has ended, or that the role may not end, is left as it is; the connection serves. One
    // not yet ended when this connection fails is left to the next.
    while (!toEnd_.empty()) {
        const Backend backend = toEnd_.back();
        std::vector<std::string> which{std::to_string(backend.pid), backend.start};
        std::string end = kEndBackend;
        OwnedResult ended(co_await roundTrip(link, std::move(end), std::move(which), deadline));
        if (link.closed) co_return;
        toEnd_.pop_back();
        if (ended && PQresultStatus(ended.get()) == PGRES_TUPLES_OK && PQntuples(ended.get()) == 1 &&
            std::string_view(PQgetvalue(ended.get(), 0, 0)) == "t")
            reportFailure("ended server process " + std::to_string(backend.pid) + " of the connection to the " +
                              backend.where + " that was " + backend.how,
                          log::requestLogger());
    }
}

// One statement outside the pipeline, while the connection is set up, or several in the simple protocol when
// there are no parameters; nullptr when the link was closed meanwhile. Gives the first failure, or else the
// last result. Throws when the connection fails or the deadline passes.
awaitable<PGresult*> Client::roundTrip(Link& link, std::string sql, std::vector<std::string> params,
                                       Clock::time_point deadline) {
    std::vector<const char*> values;
    for (auto& p : params) values.push_back(p.c_str());
    const std::string timedOut = "could not connect to the database: connection to " + link.where +
                                 " failed: no connection within " + secondsText(settings_.connectWait);
    const bool sent = params.empty() ? PQsendQuery(link.conn, sql.c_str())
                                     : PQsendQueryParams(link.conn, sql.c_str(), static_cast<int>(values.size()),
                                                         nullptr, values.data(), nullptr, nullptr, 0);
    if (!sent) throw Error("could not connect to the database: " + errorText(link));
    for (int f; (f = PQflush(link.conn)) != 0;) {
        if (f < 0) throw Error("could not connect to the database: " + errorText(link));
        if (Clock::now() >= deadline) throw Error(timedOut);
        co_await waitSocket(link, false, deadline);
        if (link.closed) co_return nullptr;
    }
    OwnedResult answer;
    bool failed = false;
    while (true) {
        if (!PQisBusy(link.conn)) {
            OwnedResult r(PQgetResult(link.conn));
            if (!r) break;
            if (failed) continue;
            const auto st = PQresultStatus(r.get());
            failed = st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK;
            answer = std::move(r);
            continue;
        }
        if (Clock::now() >= deadline) throw Error(timedOut);
        co_await waitSocket(link, true, deadline);
        if (link.closed) co_return nullptr;
        if (!PQconsumeInput(link.conn)) throw Error("could not connect to the database: " + errorText(link));
    }
    if (PQstatus(link.conn) == CONNECTION_BAD) throw Error("could not connect to the database: " + errorText(link));
    co_return answer.release();
}

// Resolves the host name without blocking the loop (libpq would call getaddrinfo synchronously).
awaitable<std::string> Client::lookup() {
    const std::string host = settings_.host, port = portText();
    asio::ip::tcp::resolver resolver(loop_);
    boost::system::error_code ec;
    auto results = co_await resolver.async_resolve(host, port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || results.empty())
        throw Error("could not connect to the database: could not translate host name \"" + host + "\" (port " + port +
                    ") to an address: " + (ec ? ec.message() : std::string("no address")));
    // Prefer IPv4 for "localhost" style names that resolve to both.
    for (auto& r : results)
        if (r.endpoint().address().is_v4()) co_return r.endpoint().address().to_string();
    co_return results.begin()->endpoint().address().to_string();
}

// Waits until the socket is readable (or writable), or the deadline passes.
awaitable<void> Client::waitSocket(Link& link, bool forRead, Clock::time_point deadline) {
    using namespace asio::experimental::awaitable_operators;
    link.connectTimer.expires_at(deadline);
    auto wait = link.sock.async_wait(forRead ? asio::posix::descriptor_base::wait_read
                                             : asio::posix::descriptor_base::wait_write,
                                     asio::use_awaitable);
    co_await (std::move(wait) || link.connectTimer.async_wait(asio::use_awaitable));
}

void Client::rewrapSocket(Link& link) {
    int fd = PQsocket(link.conn);
    if (fd == link.wrappedFd) return;
    if (link.sock.is_open()) {
        boost::system::error_code ec;
        link.sock.close(ec);
    }
    link.wrappedFd = fd;
    if (fd >= 0) {
        // Our own descriptor for the same socket, so closing ours never closes libpq's.
        int mine = ::dup(fd);
        if (mine >= 0) link.sock.assign(mine);
    }
}

std::string Client::errorText(const Link& link) {
    std::string m = link.conn ? oneLine(PQerrorMessage(link.conn)) : "";
    return m.empty() ? "database connection failed" : m;
}

void Client::onNotice(void* link, const PGresult* r) {
    if (endsTheSession(r)) static_cast<Link*>(link)->ended = statementCause(r);
}

// A connect under way sees the link closed when it resumes and gives up.
void Client::closeLink(Link& link) {
    link.closed = true;
    link.ready = false;
    link.flushing = false;
    boost::system::error_code ec;
    link.connectTimer.cancel();
    if (link.sock.is_open()) link.sock.close(ec);
    link.wrappedFd = -1;
    if (link.conn) {
        PQfinish(link.conn);
        link.conn = nullptr;
    }
    link.prepared.clear();
}

}  // namespace fw::pg
