#include "Framework/Http/Server.hpp"

#include "Framework/Core/Log.hpp"
#include "Framework/Http/Middleware.hpp"
#include "Framework/Http/RequestReader.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <future>
#include <list>
#include <stdexcept>
#include <type_traits>

namespace fw::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bh = boost::beast::http;
using tcp = net::ip::tcp;
using UnixProtocol = net::local::stream_protocol;
using Exec = net::io_context::executor_type;

namespace {

constexpr auto kAwait = net::as_tuple(net::use_awaitable);

using Clock = std::chrono::steady_clock;

struct Connection {
    virtual ~Connection() = default;
    virtual void close() = 0;
    // For a stop: ends the wait of an idle connection unless a request is already waiting in its socket.
    virtual void endIdleWait() = 0;
    // Waiting for the first byte of a request.
    bool idle = false;
    // When the current phase (head, body, idle, write) must be over. The loop's sweeper closes connections
    // past it; a plain time stamp instead of a timer per operation keeps timer work off every request.
    Clock::time_point deadline = Clock::time_point::max();
    void expiresAfter(std::chrono::steady_clock::duration d) { deadline = Clock::now() + d; }
    void expiresNever() { deadline = Clock::time_point::max(); }
    std::list<Connection*>::iterator pos;
};

// Per-loop bookkeeping, touched only on that loop's thread.
struct LoopState {
    net::io_context* ctx = nullptr;
    std::list<Connection*> connections;
    bool stopping = false;
    net::steady_timer* drainWaiter = nullptr;
    std::unique_ptr<net::steady_timer> sweeper;

    void add(Connection* c) { c->pos = connections.insert(connections.end(), c); }
    void remove(Connection* c) {
        connections.erase(c->pos);
        if (stopping && connections.empty() && drainWaiter) drainWaiter->cancel();
    }
};

struct State {
    State(EventLoopGroup& l, Responder r) : loops(l), responder(std::move(r)) {}

    EventLoopGroup& loops;
    Responder responder;
    ServerConfig cfg;
    std::vector<std::unique_ptr<LoopState>> perLoop;

    // Loop 0 only.
    std::function<void()> stopAccepting;
    std::unique_ptr<net::signal_set> signals;

    std::atomic<bool> stopRequested{false};

    LoopState* stateOf(net::io_context& ctx) {
        for (auto& s : perLoop) {
            if (s->ctx == &ctx) return s.get();
        }
        return perLoop.front().get();
    }

    void requestStop() {
        stopRequested.store(true);
        stopRequested.notify_all();
    }
};

template <class Protocol>
struct StreamConnection final : Connection {
    using Stream = beast::basic_stream<Protocol, Exec, beast::unlimited_rate_policy>;
    Stream stream;
    explicit StreamConnection(net::basic_stream_socket<Protocol, Exec>&& s) : stream(std::move(s)) {}
    void close() override { stream.close(); }
    void endIdleWait() override {
        if (bytesWaiting()) return;
        // Cancelled rather than closed: a read that has already taken the first bytes of a request (its
        // completion not yet run) still hands them over, and that request is answered.
        beast::error_code ignored;
        stream.socket().cancel(ignored);
    }
    bool bytesWaiting() {
        beast::error_code ec;
        return stream.socket().available(ec) > 0 && !ec;
    }
};

bool isFramingHeader(std::string_view name) {
    return beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding") ||
           beast::iequals(name, "Connection");
}

// The Date header's value, written again only when the second changes: the answers of one loop within a
// second share the text.
std::string_view currentHttpDate() {
    thread_local std::time_t second = -1;
    thread_local char text[kHttpDateSize];
    const std::time_t now = std::time(nullptr);
    if (now != second) {
        writeHttpDate(text, now);
        second = now;
    }
    return {text, kHttpDateSize};
}

bool statusHasNoBody(unsigned status) { return status == 204 || status == 304 || (status >= 100 && status < 200); }

// Writes the status line and headers into a buffer that the connection reuses, so that an answer goes out in
// one gathered write (head and body) without per-answer header objects. Returns whether the body is to be
// sent.
bool serializeHead(std::string& wire, const Response& res, unsigned version, bool keepAlive, bool headRequest) {
    wire.clear();
    wire += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    char num[24];
    auto r = std::to_chars(num, num + sizeof num, res.status);
    wire.append(num, r.ptr);
    wire.push_back(' ');
    wire += bh::obsolete_reason(bh::int_to_status(res.status));
    wire += "\r\nDate: ";
    wire += currentHttpDate();
    wire += "\r\n";
    for (const auto& h : res.headers.items) {
        if (isFramingHeader(h.first)) continue;
        wire += h.first;
        wire += ": ";
        wire += h.second;
        wire += "\r\n";
    }
    const bool body = !statusHasNoBody(res.status);
    if (body) {
        wire += "Content-Length: ";
        r = std::to_chars(num, num + sizeof num, res.body.size());
        wire.append(num, r.ptr);
        wire += "\r\n";
    }
    if (version == 10 && keepAlive) wire += "Connection: keep-alive\r\n";
    if (version != 10 && !keepAlive) wire += "Connection: close\r\n";
    wire += "\r\n";
    return body && !headRequest;
}

// Sends an answer: its head (built in `wire`) and its body in one gathered write.
template <class Stream>
net::awaitable<beast::error_code> writeAnswer(Stream& stream, std::string& wire, const Response& res,
                                              unsigned version, bool keepAlive, bool headRequest) {
    const bool withBody = serializeHead(wire, res, version, keepAlive, headRequest);
    std::array<net::const_buffer, 2> parts{net::buffer(wire), withBody ? net::buffer(res.body) : net::const_buffer()};
    auto [ec, n] = co_await net::async_write(stream, parts, kAwait);
    co_return ec;
}

// After a refusal the client may still be sending its body, and many clients read the answer only once
// they have sent everything. Closing with unread data would reset the connection and could destroy the
// refusal before the client reads it, so the rest is read and discarded until the client closes, for at
// most the time it would have had to send a body.
template <class Stream>
net::awaitable<void> lingerAndClose(Stream& stream, const ServerConfig& cfg) {
    beast::error_code ec;
    stream.socket().shutdown(net::socket_base::shutdown_send, ec);
    stream.expires_after(cfg.bodyTimeout);
    char sink[16384];
    for (;;) {
        auto [rec, n] = co_await stream.async_read_some(net::buffer(sink), kAwait);
        if (rec) break;
    }
    stream.close();
}

// Refusals the server makes on its own, before any handler has seen the request; the connection closes.
template <class Stream>
net::awaitable<void> refuse(Stream& stream, const ServerConfig& cfg, const Refusal& refusal) {
    const std::string_view reason = bh::obsolete_reason(bh::int_to_status(refusal.status));
    log::requestLogger().warning(std::string(reason));
    Response res = refusalResponse(refusal, reason);
    std::string wire;
    stream.expires_after(cfg.writeTimeout);
    beast::error_code ec = co_await writeAnswer(stream, wire, res, 11, false, false);
    if (ec && ec != bh::error::end_of_stream) {
        stream.close();
        co_return;
    }
    co_await lingerAndClose(stream, cfg);
}

enum class ReadOutcome { Request, Refused, Gone };

// Reads one request into `reader`: the head within the head's time, the body within the body's, with the
// interim "100 Continue" for a client that waits for it.
template <class Stream>
net::awaitable<ReadOutcome> readRequest(Stream& stream, Connection& conn, RequestReader& reader,
                                        const ServerConfig& cfg) {
    for (;;) {
        switch (reader.parse()) {
            case RequestReader::Step::Done: co_return ReadOutcome::Request;
            case RequestReader::Step::Refused: co_return ReadOutcome::Refused;
            case RequestReader::Step::HeadDone:
                if (reader.expectsContinue()) {
                    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                    conn.expiresAfter(cfg.writeTimeout);
                    auto [ec, n] = co_await net::async_write(stream, net::buffer(kContinue), kAwait);
                    if (ec) co_return ReadOutcome::Gone;
                }
                conn.expiresAfter(cfg.bodyTimeout);
                break;
            case RequestReader::Step::NeedMore: {
                // The peer going away mid-message leaves nobody to answer; so do timeouts and resets.
                auto [ec, n] = co_await stream.async_read_some(reader.prepare(), kAwait);
                if (ec) co_return ReadOutcome::Gone;
                reader.commit(n);
                break;
            }
        }
    }
}

template <class Protocol>
net::awaitable<void> serveConnection(std::shared_ptr<State> st, LoopState* ls,
                                     net::basic_stream_socket<Protocol, Exec> socket) {
    StreamConnection<Protocol> conn(std::move(socket));
    ls->add(&conn);
    struct Unregister {
        LoopState* ls;
        Connection* c;
        ~Unregister() { ls->remove(c); }
    } unregister{ls, &conn};

    const ServerConfig& cfg = st->cfg;
    auto& stream = conn.stream;
    RequestReader reader(cfg.bodyLimit);
    std::string wire;
    bool first = true;

    // The first request's head must arrive within headerTimeout of the accept; later ones get idleTimeout
    // to start and then headerTimeout for the rest of the head.
    conn.expiresAfter(cfg.headerTimeout);
    for (;;) {
        if (!reader.hasBytes()) {
            // While the server stops, only a request that was already sent is still read.
            if (ls->stopping && !conn.bytesWaiting()) break;
            conn.idle = true;
            if (!first) conn.expiresAfter(cfg.idleTimeout);
            auto [ec, n] = co_await stream.async_read_some(reader.prepare(), kAwait);
            conn.idle = false;
            if (ec) break;
            reader.commit(n);
        }
        if (!first) conn.expiresAfter(cfg.headerTimeout);
        first = false;

        const ReadOutcome outcome = co_await readRequest(stream, conn, reader, cfg);
        if (outcome != ReadOutcome::Request) {
            conn.expiresNever();  // the refusal keeps its own time limits
            if (outcome == ReadOutcome::Refused) co_await refuse(stream, cfg, reader.refusal());
            break;
        }
        conn.expiresNever();

        IncomingRequest in = reader.take();
        Response res;
        try {
            res = co_await st->responder(in.request);
        } catch (...) {
            res = errorResponse(500, "Something went wrong.");
        }

        // A stop keeps the connection open only for requests that are already on their way; the answer to
        // the last of them says that the connection closes.
        const bool keepAlive = in.keepAlive && (!ls->stopping || reader.hasBytes() || conn.bytesWaiting());
        conn.expiresAfter(cfg.writeTimeout);
        beast::error_code ec = co_await writeAnswer(stream, wire, res, in.version, keepAlive, in.headOnly);
        if (ec && ec != bh::error::end_of_stream) break;
        if (!keepAlive || ec) {
            beast::error_code ignored;
            stream.socket().shutdown(net::socket_base::shutdown_send, ignored);
            break;
        }
        // One large request should not pin its buffer for the rest of a long keep-alive connection.
        reader.shrink();
        if (wire.capacity() > 65536) std::string().swap(wire);
    }
    conn.close();
}

// Connections accepted at one wake-up of the acceptor, at most: enough to empty the backlog of a client that
// opens hundreds at once in a few turns of the loop, few enough that the loop's own requests keep going.
constexpr int kAcceptBurst = 64;

template <class Protocol>
void startConnection(const std::shared_ptr<State>& st, net::io_context& ctx,
                     net::basic_stream_socket<Protocol, Exec> socket) {
    if constexpr (std::is_same_v<Protocol, tcp>) {
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
    }
    net::co_spawn(ctx, serveConnection<Protocol>(st, st->stateOf(ctx), std::move(socket)),
                  [](std::exception_ptr e) {
                      if (!e) return;
                      try {
                          std::rethrow_exception(e);
                      } catch (const std::exception& ex) {
                          log::appLogger().error(std::string("connection failed: ") + ex.what());
                      } catch (...) {
                      }
                  });
}

template <class Protocol>
net::awaitable<void> acceptLoop(std::shared_ptr<State> st, net::basic_socket_acceptor<Protocol, Exec> acceptor) {
    st->stopAccepting = [&acceptor] {
        beast::error_code ec;
        acceptor.close(ec);
    };
    // The acceptor runs on a loop that also serves its share of the connections, and each asynchronous
    // accept waits for a turn of that loop: one connection per turn left a burst of a thousand waiting in the
    // backlog for seconds on a busy machine, its first requests with it. Each wake-up therefore also takes
    // what is already queued, without waiting (non-blocking mode affects only the synchronous accept), and
    // hands each connection to the next loop once it has one, so that an empty backlog skips no loop.
    beast::error_code nonBlocking;
    acceptor.non_blocking(true, nonBlocking);
    const auto protocol = acceptor.local_endpoint().protocol();
    net::steady_timer pause(acceptor.get_executor());
    for (;;) {
        net::io_context& ctx = st->loops.next();
        auto [ec, socket] = co_await acceptor.async_accept(ctx, kAwait);
        if (!acceptor.is_open()) break;
        if (ec) {
            // Usually out of descriptors; retrying at once would only spin.
            log::appLogger().warning("accept failed: " + ec.message());
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(kAwait);
            continue;
        }
        startConnection<Protocol>(st, ctx, std::move(socket));
        for (int i = 1; i < kAcceptBurst && !nonBlocking; ++i) {
            beast::error_code more;
            auto queued = acceptor.accept(more);
            // An empty backlog (or a failure, which the next asynchronous accept reports) ends the burst.
            if (more) break;
            net::io_context& next = st->loops.next();
            const auto fd = queued.release(more);
            if (more) continue;
            net::basic_stream_socket<Protocol, Exec> moved(next);
            moved.assign(protocol, fd, more);
            if (more) {
                ::close(fd);
                continue;
            }
            startConnection<Protocol>(st, next, std::move(moved));
        }
    }
    st->stopAccepting = nullptr;
}

// Closes the connections of one loop whose current phase has run out of time.
net::awaitable<void> sweep(LoopState* ls, Clock::duration interval) {
    for (;;) {
        ls->sweeper->expires_after(interval);
        auto [ec] = co_await ls->sweeper->async_wait(kAwait);
        if (ec) co_return;
        auto now = Clock::now();
        std::vector<Connection*> late;
        for (Connection* c : ls->connections)
            if (c->deadline <= now) late.push_back(c);
        for (Connection* c : late) {
            c->expiresNever();
            c->close();
        }
    }
}

Clock::duration sweepInterval(const ServerConfig& cfg) {
    Clock::duration shortest = std::min({Clock::duration(cfg.headerTimeout), Clock::duration(cfg.bodyTimeout),
                                         Clock::duration(cfg.idleTimeout), Clock::duration(cfg.writeTimeout)});
    return std::clamp<Clock::duration>(shortest / 4, std::chrono::milliseconds(10), std::chrono::seconds(1));
}

// Closes the connections that have nothing to read, gives the others the grace time to answer what was
// sent, then closes whatever is left.
net::awaitable<void> drain(std::shared_ptr<State> st, LoopState* ls) {
    ls->stopping = true;
    std::vector<Connection*> snapshot(ls->connections.begin(), ls->connections.end());
    for (Connection* c : snapshot) {
        if (c->idle) c->endIdleWait();
    }
    if (!ls->connections.empty()) {
        net::steady_timer waiter(*ls->ctx);
        waiter.expires_after(st->cfg.shutdownGrace);
        ls->drainWaiter = &waiter;
        co_await waiter.async_wait(kAwait);
        ls->drainWaiter = nullptr;
        snapshot.assign(ls->connections.begin(), ls->connections.end());
        for (Connection* c : snapshot) c->close();
    }
    if (ls->sweeper) ls->sweeper->cancel();
}

template <class F>
void runOn(net::io_context& ctx, F f) {
    std::promise<void> done;
    auto fut = done.get_future();
    net::post(ctx, [&] {
        try {
            f();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    fut.get();
}

bool anyLoopStopped(EventLoopGroup& loops) {
    for (std::size_t i = 0; i < loops.size(); ++i) {
        if (loops.loop(i).stopped()) return true;
    }
    return false;
}

}  // namespace

struct Server::Impl {
    std::shared_ptr<State> state;
    bool started = false;
    bool finished = false;
    std::uint16_t boundPort = 0;
};

Server::Server(EventLoopGroup& loops, Responder responder) : impl_(std::make_unique<Impl>()) {
    impl_->state = std::make_shared<State>(loops, std::move(responder));
}

Server::~Server() {
    try {
        if (impl_->started && !impl_->finished && !anyLoopStopped(impl_->state->loops) &&
            EventLoopGroup::currentIndex() < 0) {
            shutdown();
        }
    } catch (...) {
    }
}

void Server::start(const ServerConfig& cfg) {
    if (impl_->started) throw std::logic_error("server already started");
    if (EventLoopGroup::currentIndex() >= 0) throw std::logic_error("Server::start() called on a loop thread");
    auto st = impl_->state;
    st->cfg = cfg;
    auto& loops = st->loops;
    st->perLoop.clear();
    for (std::size_t i = 0; i < loops.size(); ++i) {
        auto ls = std::make_unique<LoopState>();
        ls->ctx = &loops.loop(i);
        ls->sweeper = std::make_unique<net::steady_timer>(*ls->ctx);
        st->perLoop.push_back(std::move(ls));
    }
    net::io_context& first = loops.loop(0);
    beast::error_code ec;

    if (cfg.unixSocket) {
        const std::string& path = *cfg.unixSocket;
        UnixProtocol::endpoint ep(path);
        // A socket file left behind by a process that is gone would block the bind; one that still
        // answers belongs to a running server and must be left alone.
        struct stat sb {};
        if (::stat(path.c_str(), &sb) == 0 && S_ISSOCK(sb.st_mode)) {
            net::io_context probeCtx;
            UnixProtocol::socket probe(probeCtx);
            probe.connect(ep, ec);
            if (!ec) throw std::runtime_error("Could not bind to unix socket " + path + ": Address already in use");
            if (ec == net::error::connection_refused) ::unlink(path.c_str());
            ec.clear();
        }
        net::basic_socket_acceptor<UnixProtocol, Exec> acceptor(first.get_executor());
        acceptor.open(ep.protocol(), ec);
        if (!ec) acceptor.bind(ep, ec);
        if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
        if (ec) throw std::runtime_error("Could not bind to unix socket " + path + ": " + ec.message());
        net::co_spawn(first, acceptLoop<UnixProtocol>(st, std::move(acceptor)), net::detached);
    } else {
        if (cfg.port < 0 || cfg.port > 65535) {
            throw std::runtime_error("Could not bind to " + cfg.host + ":" + std::to_string(cfg.port) +
                                     ": the port must lie between 0 and 65535");
        }
        const auto port = static_cast<std::uint16_t>(cfg.port);
        tcp::endpoint ep;
        auto addr = net::ip::make_address(cfg.host, ec);
        if (!ec) {
            ep = tcp::endpoint(addr, port);
        } else {
            net::io_context resolveCtx;
            tcp::resolver resolver(resolveCtx);
            auto results = resolver.resolve(cfg.host, std::to_string(port), ec);
            if (ec || results.empty()) {
                throw std::runtime_error("Could not resolve host " + cfg.host + ": " +
                                         (ec ? ec.message() : std::string("no address")));
            }
            ep = results.begin()->endpoint();
        }
        ec.clear();
        net::basic_socket_acceptor<tcp, Exec> acceptor(first.get_executor());
        acceptor.open(ep.protocol(), ec);
        if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec) acceptor.bind(ep, ec);
        if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
        if (ec) {
            throw std::runtime_error("Could not bind to " + cfg.host + ":" + std::to_string(cfg.port) + ": " +
                                     ec.message());
        }
        impl_->boundPort = acceptor.local_endpoint().port();
        net::co_spawn(first, acceptLoop<tcp>(st, std::move(acceptor)), net::detached);
    }

    for (auto& ls : st->perLoop) net::co_spawn(*ls->ctx, sweep(ls.get(), sweepInterval(cfg)), net::detached);

    // Installed now rather than in waitForStopSignal(), so a signal that arrives in between is not lost.
    runOn(first, [st, &first] {
        st->signals = std::make_unique<net::signal_set>(first, SIGINT, SIGTERM);
        st->signals->async_wait([st](const beast::error_code& e, int) {
            if (!e) st->requestStop();
        });
    });
    impl_->started = true;
}

std::string Server::address() const {
    const auto& cfg = impl_->state->cfg;
    if (cfg.unixSocket) return "http+unix: " + *cfg.unixSocket;
    return "http://" + cfg.host + ":" + std::to_string(impl_->boundPort);
}

void Server::shutdown() {
    if (!impl_->started || impl_->finished) return;
    if (EventLoopGroup::currentIndex() >= 0) throw std::logic_error("Server::shutdown() called on a loop thread");
    impl_->finished = true;
    auto st = impl_->state;
    st->requestStop();
    if (anyLoopStopped(st->loops)) return;

    runOn(st->loops.loop(0), [st] {
        if (st->stopAccepting) st->stopAccepting();
        if (st->signals) {
            st->signals->cancel();
            st->signals.reset();
        }
    });
    if (st->cfg.unixSocket) ::unlink(st->cfg.unixSocket->c_str());

    std::vector<std::future<void>> drained;
    for (auto& ls : st->perLoop) drained.push_back(net::co_spawn(*ls->ctx, drain(st, ls.get()), net::use_future));
    for (auto& f : drained) f.get();
}

void Server::waitForStopSignal() { impl_->state->stopRequested.wait(false); }

void Server::requestStop() { impl_->state->requestStop(); }

}  // namespace fw::http
