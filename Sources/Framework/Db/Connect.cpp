// Opening and closing a client's connection: the host name looked up off the loop, libpq's non-blocking
// connect driven by the loop, and pipeline mode entered.

#include "Framework/Db/Client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <unistd.h>

namespace fw::pg {

namespace asio = boost::asio;
using asio::awaitable;

void Client::startConnect() {
    spent_ = true;
    state_ = State::Connecting;
    auto gen = ++generation_;
    asio::co_spawn(loop_, connect(gen), asio::detached);
}

// Every wait of a connect (its start included) ends with a look at the generation: a client closed
// meanwhile has moved on, and this attempt leaves everything to it.
awaitable<void> Client::connect(std::uint64_t gen) {
    if (gen != generation_) co_return;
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
        if (settings_.host.front() != '/') {
            if (settings_.hostLookup)
                hostaddr = co_await settings_.hostLookup(settings_.host);
            else
                hostaddr = co_await lookup();
            // Closed while the name was looked up: this attempt is over.
            if (gen != generation_) co_return;
        }
        std::string port = portText(settings_.port);
        std::vector<const char*> keys, vals;
        auto kv = [&](const char* k, const std::string& v) {
            keys.push_back(k);
            vals.push_back(v.c_str());
        };
        std::string pw = settings_.password.value_or("");
        // libpq warns on standard error about a password file that is not a plain file, /dev/null
        // included; a path below a file never exists, so it is skipped without a word.
        const std::string disable = "disable", noPassFile = "/dev/null/pgpass", utf8 = "UTF8",
                          app = "halvorn-mobile-services", zero = "0";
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
        keys.push_back(nullptr);
        vals.push_back(nullptr);
        conn_ = PQconnectStartParams(keys.data(), vals.data(), 0);
        if (!conn_) throw Error("could not connect to the database: out of memory");
        if (PQstatus(conn_) == CONNECTION_BAD) throw Error(connectCause());
        // Server notices ("already exists, skipping") are not failures; keep them off the console.
        PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);

        auto deadline = std::chrono::steady_clock::now() + settings_.connectWait;
        PostgresPollingStatusType st = PGRES_POLLING_WRITING;
        while (true) {
            if (st == PGRES_POLLING_OK) break;
            if (st == PGRES_POLLING_FAILED) throw Error(connectCause());
            rewrapSocket();
            if (std::chrono::steady_clock::now() >= deadline)
                throw Error("could not connect to the database: no connection within " +
                            secondsText(settings_.connectWait));
            co_await waitSocket(st == PGRES_POLLING_READING, deadline);
            if (gen != generation_) co_return;
            st = PQconnectPoll(conn_);
        }
        // Only now: PQsetnonblocking clears the connection's message, and a failure of the connect
        // itself must keep the part that names the server ("connection to server at ... failed: ...").
        if (PQsetnonblocking(conn_, 1) != 0 || PQenterPipelineMode(conn_) != 1) throw Error(connectCause());
        rewrapSocket();
    } catch (const Error& e) {
        failure = e.what();
    } catch (const std::exception& e) {
        // The resolver's failure.
        failure = "could not connect to the database: " + oneLine(e.what());
    }
    if (gen != generation_) co_return;
    if (!failure.empty()) {
        closeConnection();
        state_ = State::Closed;
        auto err = std::make_exception_ptr(Error(failure));
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (auto& b : waiting) complete(b, err);
        co_return;
    }
    state_ = State::Ready;
    prepared_.clear();
    asio::co_spawn(loop_, readLoop(gen), asio::detached);
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& b : waiting) send(b);
}

// Resolves the host name without blocking the loop (libpq would call getaddrinfo synchronously).
awaitable<std::string> Client::lookup() {
    asio::ip::tcp::resolver resolver(loop_);
    auto results = co_await resolver.async_resolve(settings_.host, portText(settings_.port), asio::use_awaitable);
    if (results.empty())
        throw Error("could not connect to the database: could not resolve host \"" + settings_.host + "\"");
    // Prefer IPv4 for "localhost" style names that resolve to both.
    for (auto& r : results)
        if (r.endpoint().address().is_v4()) co_return r.endpoint().address().to_string();
    co_return results.begin()->endpoint().address().to_string();
}

// Waits until the socket is readable (or writable), or the deadline passes.
awaitable<void> Client::waitSocket(bool forRead, std::chrono::steady_clock::time_point deadline) {
    using namespace asio::experimental::awaitable_operators;
    timer_.expires_at(deadline);
    auto wait = sock_.async_wait(forRead ? asio::posix::descriptor_base::wait_read
                                         : asio::posix::descriptor_base::wait_write,
                                 asio::use_awaitable);
    co_await (std::move(wait) || timer_.async_wait(asio::use_awaitable));
}

void Client::rewrapSocket() {
    int fd = PQsocket(conn_);
    if (fd == wrappedFd_) return;
    if (sock_.is_open()) {
        boost::system::error_code ec;
        sock_.close(ec);
    }
    wrappedFd_ = fd;
    if (fd >= 0) {
        // Our own descriptor for the same socket, so closing ours never closes libpq's.
        int mine = ::dup(fd);
        if (mine >= 0) sock_.assign(mine);
    }
}

std::string Client::errorText() const {
    std::string m = conn_ ? oneLine(PQerrorMessage(conn_)) : "";
    return m.empty() ? "database connection failed" : m;
}

void Client::closeConnection() {
    ++generation_;
    flushing_ = false;
    regionFailed_ = false;
    boost::system::error_code ec;
    timer_.cancel();
    if (sock_.is_open()) sock_.close(ec);
    wrappedFd_ = -1;
    if (conn_) {
        PQfinish(conn_);
        conn_ = nullptr;
    }
    prepared_.clear();
    // A connect under way sees the new generation when it resumes and gives up; the next request starts
    // a new one.
    state_ = State::Closed;
}
}  // namespace fw::pg
