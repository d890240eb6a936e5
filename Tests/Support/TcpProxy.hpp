#pragma once
// A TCP relay in front of a server, run on a thread of its own, that a test turns into an outage of that
// server: refused connections, a server that accepts and never answers, a connection lost mid-request.
//
//   TcpProxy proxy("127.0.0.1", 5432);     // point the client at 127.0.0.1:proxy.port()
//   proxy.setMode(TcpProxy::Mode::Cut);    // the next bytes a client sends end its connection
//   proxy.setMode(TcpProxy::Mode::HoldAnswers, 1);  // answers after the first of each connection stop
//   proxy.refuse();                        // nothing listens any more
//   proxy.listen(TcpProxy::Mode::Forward); // back to normal on the same port

#include <chrono>
#include <memory>
#include <string>

namespace testsupport {

class TcpProxy {
public:
    enum class Mode {
        Forward,  // relays both ways
        // Accepts new connections and holds them without relaying, like a server that never answers; they
        // are relayed once the mode relays again.
        Hold,
        Cut,      // closes a connection as soon as its client sends anything, new connections included
        // Relays what clients send but holds back the server's answers from the (allowance + 1)th on, counted
        // per connection from the mode's start (see setMode): a server that stops answering, during the
        // login or later.
        HoldAnswers,
    };

    TcpProxy(const std::string& targetHost, int targetPort);
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    int port() const;
    // Each of these has taken effect when it returns.
    // `answerAllowance`: for HoldAnswers, how many answers (reads of the server's bytes) of each connection
    // still go through; connections already open count theirs from now.
    void setMode(Mode m, int answerAllowance = 0);
    // Waits until `count` answers in all have been held back since the proxy started; false if that did not
    // happen within `limit`.
    bool waitForHeldAnswers(int count, std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Closes the listening socket and every connection: the port refuses connections from now on.
    void refuse();
    // Listens on the same port again, in the given mode.
    void listen(Mode m);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
