#pragma once
// HTTP/1.1 server over Boost.Beast: keep-alive, no TLS, no compression. One acceptor hands connections
// round-robin to the loops of the EventLoopGroup; each connection is a coroutine on its loop.

#include "Framework/Core/Loops.hpp"
#include "Framework/Http/Http.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace fw::http {

// The whole middleware chain plus router: takes a parsed request, gives the response to send.
// It must not throw (the chain renders every failure).
using Responder = std::function<boost::asio::awaitable<Response>(Request&)>;

struct ServerConfig {
    std::string host = "127.0.0.1";
    std::int64_t port = 3003;
    std::optional<std::string> unixSocket;  // when set, listen there instead of host:port
    std::size_t bodyLimit = 64u * 1024u * 1024u;   // a body that reaches this many bytes gets 413
    std::chrono::seconds headerTimeout{30};     // time to receive a complete request head
    std::chrono::seconds bodyTimeout{60};       // time to receive the body once the head is in
    std::chrono::seconds idleTimeout{60};       // keep-alive idle time between requests
    std::chrono::seconds writeTimeout{60};
    std::chrono::seconds shutdownGrace{30};     // in-flight requests get this long after a stop signal
};

class Server {
public:
    Server(EventLoopGroup& loops, Responder responder);
    ~Server();
    // Binds and listens; throws std::runtime_error (with a readable message) when the address cannot be
    // bound, e.g. a port already in use. No SO_REUSEPORT.
    void start(const ServerConfig& cfg);
    // "http://127.0.0.1:3003" or "http+unix: /path"
    std::string address() const;
    // Stops accepting, lets in-flight requests finish (closing idle keep-alive connections), then returns.
    // Blocks the calling thread, which must not be a loop thread.
    void shutdown();
    // Blocks the calling thread until SIGINT or SIGTERM arrives (or shutdown() is requested).
    void waitForStopSignal();
    // Asks waitForStopSignal() to return, as a signal would.
    void requestStop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fw::http
