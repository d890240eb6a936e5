#include "Support/TcpProxy.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>

#include <array>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
// A service started by the test afterwards must not inherit the proxy's sockets: a listening socket held
// open by the child would keep accepting into its backlog after the proxy has closed its own copy.
void keepFromChildren(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }
}  // namespace

struct TcpProxy::Impl {
    struct Session : std::enable_shared_from_this<Session> {
        Impl* proxy;
        tcp::socket client, server;
        std::array<char, 16384> fromClient{}, fromServer{};
        int answersRelayed = 0;  // since the mode was set
        bool held = false;       // accepted in Hold mode, not relayed yet
        Session(Impl* p, tcp::socket c) : proxy(p), client(std::move(c)), server(p->ioc) {}

        void relay() {
            held = false;
            server.async_connect(proxy->target, [self = shared_from_this()](boost::system::error_code cec) {
                if (cec) return self->end();
                self->readClient();
                self->readServer();
            });
        }

        // Closing aborts pending operations; their handlers then run with an error and reach
        // end(). Repeated calls are harmless because errors go into `ec`.
        void close() {
            boost::system::error_code ec;
            client.close(ec);
            server.close(ec);
        }
        void readClient() {
            client.async_read_some(asio::buffer(fromClient), [self = shared_from_this()](auto ec, std::size_t n) {
                if (ec || self->proxy->mode == Mode::Cut) return self->end();
                // The next read starts only after this write completes, since both use the same
                // buffer.
                asio::async_write(self->server, asio::buffer(self->fromClient.data(), n), [self](auto ec2, std::size_t) {
                    if (ec2) return self->end();
                    self->readClient();
                });
            });
        }
        void readServer() {
            server.async_read_some(asio::buffer(fromServer), [self = shared_from_this()](auto ec, std::size_t n) {
                if (ec) return self->end();
                // With an allowance of 1, the first read sees 0 >= 1 and is relayed, raising the
                // count to 1; the second sees 1 >= 1 and is held.
                if (self->proxy->mode == Mode::HoldAnswers && self->answersRelayed >= self->proxy->answerAllowance) {
                    // Held: neither relayed nor read any further.
                    self->proxy->answerHeld();
                    return;
                }
                ++self->answersRelayed;
                asio::async_write(self->client, asio::buffer(self->fromServer.data(), n), [self](auto ec2, std::size_t) {
                    if (ec2) return self->end();
                    self->readServer();
                });
            });
        }
        // Both directions may get here; erasing a session that is already gone does nothing, and
        // the calling handler's `self` keeps the object alive meanwhile.
        void end() {
            close();
            proxy->sessions.erase(shared_from_this());
        }
    };

    asio::io_context ioc;
    // Keeps run() from returning while nothing is pending, as after refuse(), so later posted work
    // still executes.
    asio::executor_work_guard<asio::io_context::executor_type> guard{ioc.get_executor()};
    tcp::endpoint target;
    tcp::acceptor acceptor{ioc};
    unsigned short port = 0;
    Mode mode = Mode::Forward;
    int answerAllowance = 0;
    std::mutex heldMutex;
    std::condition_variable heldChanged;
    int held = 0;  // answers held back in all

    void answerHeld() {
        std::lock_guard lock(heldMutex);
        ++held;
        heldChanged.notify_all();
    }
    std::set<std::shared_ptr<Session>> sessions;
    std::thread thread;

    void open() {
        tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
        acceptor.open(at.protocol());
        keepFromChildren(acceptor.native_handle());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(at);
        acceptor.listen();
        // The first call binds port 0 and the system picks a free one; storing it makes later
        // calls bind the same port.
        port = acceptor.local_endpoint().port();
        accept();
    }

    void accept() {
        acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (ec) return;  // closed by refuse()
            keepFromChildren(socket.native_handle());
            auto s = std::make_shared<Session>(this, std::move(socket));
            sessions.insert(s);
            if (mode == Mode::Forward || mode == Mode::HoldAnswers)
                s->relay();
            else if (mode == Mode::Cut)
                s->readClient();
            else
                s->held = true;  // kept open, not read until the mode relays again
            accept();
        });
    }

    void closeAll() {
        auto all = std::move(sessions);
        sessions.clear();
        for (auto& s : all) s->close();
    }

    // Runs `f` on the proxy's thread and waits for it; what it throws is thrown here.
    template <class F>
    void onThread(F f) {
        // Capturing locals by reference works because the caller blocks below until the handler
        // has finished. Calling this from the proxy's own thread would deadlock.
        std::promise<void> done;
        asio::post(ioc, [&] {
            try {
                f();
                done.set_value();
            } catch (...) {
                done.set_exception(std::current_exception());
            }
        });
        done.get_future().get();
    }
};

TcpProxy::TcpProxy(const std::string& targetHost, int targetPort) : impl_(std::make_unique<Impl>()) {
    impl_->target = tcp::endpoint(asio::ip::make_address(targetHost), static_cast<unsigned short>(targetPort));
    // Listening before the thread starts means port() is valid on return, and a bind error throws
    // with no thread left to join.
    impl_->open();
    impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

TcpProxy::~TcpProxy() {
    impl_->onThread([this] {
        boost::system::error_code ec;
        impl_->acceptor.close(ec);
        impl_->closeAll();
    });
    impl_->guard.reset();
    // Makes run() return without waiting for the aborted handlers; the join must come before
    // `impl_` is destroyed, as the thread uses it.
    impl_->ioc.stop();
    impl_->thread.join();
}

int TcpProxy::port() const { return impl_->port; }

void TcpProxy::setMode(Mode m, int answerAllowance) {
    impl_->onThread([this, m, answerAllowance] {
        impl_->mode = m;
        impl_->answerAllowance = answerAllowance;
        for (auto& s : impl_->sessions) s->answersRelayed = 0;
        // Relaying ones see the new mode at their next bytes. Connections held so far are relayed from now
        // on, as a server that was stopped serves the connections waiting for it once it goes on.
        if (m == Mode::Forward || m == Mode::HoldAnswers)
            for (auto& s : impl_->sessions)
                if (s->held) s->relay();
    });
}

bool TcpProxy::waitForHeldAnswers(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(impl_->heldMutex);
    // The count is never reset, and the predicate is checked before sleeping, so answers held
    // before this call count too.
    return impl_->heldChanged.wait_for(lock, limit, [&] { return impl_->held >= count; });
}

void TcpProxy::refuse() {
    impl_->onThread([this] {
        boost::system::error_code ec;
        impl_->acceptor.close(ec);
        impl_->closeAll();
    });
}

void TcpProxy::listen(Mode m) {
    impl_->onThread([this, m] {
        // Set before opening so that the first new connection already sees it. The acceptor must
        // have been closed by refuse(), or open() throws here.
        impl_->mode = m;
        impl_->open();
    });
}

}  // namespace testsupport
