#pragma once
// The client of one event loop: one connection, opened when a request needs it, in pipeline mode. Its
// connection set-up is in Connect.cpp, the pipeline that sends batches and reads their results in
// Pipeline.cpp. Everything here runs on the client's loop thread.

#include "Framework/Db/Failure.hpp"
#include "Framework/Db/Pg.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace fw::pg {

class Client {
public:
    using Clock = std::chrono::steady_clock;

    // `reopens`: a lost connection is replaced by a new one at the next batch (the loop's shared client);
    // otherwise the client is one server session (see Session), and its batches fail once that is gone.
    Client(boost::asio::io_context& loop, const Settings& s, bool reopens = true)
        : loop_(loop),
          settings_(s),
          sock_(loop),
          timer_(loop),
          answerTimer_(loop),
          reportTimer_(loop),
          tcp_(s.host.empty() || s.host.front() != '/'),
          reopens_(reopens) {}
    ~Client() { closeConnection(); }

    boost::asio::awaitable<std::vector<Result>> execute(std::vector<Statement> stmts, Access access);

    // Fails every batch, closes the connection and writes the failure counts not yet written.
    void close();

    // Logs a failure of this loop's database work (see FailureReports).
    void reportFailure(const std::string& cause, const log::Logger& logger);

    // The server process of the open connection; 0 while there is none.
    int backendPid() const { return state_ == State::Ready && conn_ ? PQbackendPID(conn_) : 0; }
    // A client that does not reopen whose connection was opened (or tried) and is gone now.
    bool spent() const { return !reopens_ && spent_ && state_ == State::Closed; }

private:
    void tickReports();

    struct Command {
        bool isPrepare = false;
        const std::string* sql = nullptr;  // for prepares: the statement (owned by the batch) and its name,
        std::string name;                  // remembered for the connection once the server has prepared it
    };
    // The suspended caller of a batch, resumed through its own executor.
    struct Waker {
        virtual ~Waker() = default;
        virtual void wake() = 0;
    };
    template <class H>
    struct WakerOf final : Waker {
        explicit WakerOf(H h) : handler(std::move(h)) {}
        void wake() override {
            auto ex = boost::asio::get_associated_executor(handler);
            boost::asio::post(ex, std::move(handler));
        }
        H handler;
    };
    // One execute() call. Where it is tells how far it got:
    //   waiting_   submitted while there is no connection; goes to unsent_ when one is opened, or is done
    //              (failed) when none can be;
    //   unsent_    ready for the next write; flush() queues it in libpq's buffer and moves it to inFlight_
    //              (or it is done, failed, when libpq refuses it);
    //   inFlight_  sent; its results are read in the order of its commands. When they are all read it is
    //              done, unless the server skipped it (skipped) for another batch's failure before their
    //              shared sync point: then it goes back to unsent_ from scratch (resend);
    //   done       its caller is woken with its results or its failure; nothing changes it any more. A lost
    //              connection fails the batches of unsent_ and inFlight_ (those of waiting_ wait for the
    //              next connect), closing the client fails every batch.
    // readOnly is fixed at the submission; bounded, syncAfter and sentAt are decided when it is queued for a
    // write (a batch sent again has its own sync point); skipped, nextCommand and commandHadResult follow
    // the reading of its results and are reset for a resend.
    struct Batch {
        Clock::time_point sentAt;  // when it went out (the last time, for one sent again)
        bool bounded = true;    // under the answer wait: prepared statements only
        bool readOnly = false;  // may share its sync point with other read-only batches
        bool syncAfter = true;  // a sync point follows this batch's statements
        bool skipped = false;   // an earlier batch before the same sync point failed: the server skips it
        std::vector<Statement> stmts;
        std::unique_ptr<Waker> waker;
        std::vector<Command> commands;  // what was sent, in order; results arrive in this order
        std::size_t nextCommand = 0;    // command whose results are being read
        bool commandHadResult = false;
        std::vector<Result> results;
        std::exception_ptr error;
        bool done = false;
    };

    enum class State { Closed, Connecting, Ready };

    // ---- connection set-up (Connect.cpp)
    static std::string portText(std::int64_t p) { return std::to_string(p); }
    void startConnect();
    boost::asio::awaitable<void> connect(std::uint64_t gen);
    boost::asio::awaitable<std::string> lookup();
    boost::asio::awaitable<void> waitSocket(bool forRead, std::chrono::steady_clock::time_point deadline);
    void rewrapSocket();
    std::string errorText() const;
    std::string connectCause() const { return "could not connect to the database: " + errorText(); }
    void closeConnection();

    // ---- the pipeline (Pipeline.cpp)
    void submit(const std::shared_ptr<Batch>& b);
    void send(const std::shared_ptr<Batch>& b);
    bool queue(Batch& b);
    Clock::duration answerTick() const;
    void watchAnswers();
    void scheduleFlush();
    void flush();
    void setCork(bool on);
    boost::asio::awaitable<void> flushLoop(std::uint64_t gen);
    boost::asio::awaitable<void> readLoop(std::uint64_t gen);
    void drainResults();
    void finish(std::shared_ptr<Batch> b);
    void resend(const std::shared_ptr<Batch>& b);
    void complete(const std::shared_ptr<Batch>& b, std::exception_ptr err);
    static constexpr std::size_t kMaxSharedSync = 64;  // read-only batches under one sync point, at most
    void failAll(std::exception_ptr err);
    static std::exception_ptr sessionGone();
    void broken(const std::string& why);

    boost::asio::io_context& loop_;
    const Settings settings_;  // a copy: a client outlives its database when its loop is stuck at shut-down
    PGconn* conn_ = nullptr;
    boost::asio::posix::stream_descriptor sock_;
    boost::asio::steady_timer timer_;
    boost::asio::steady_timer answerTimer_;
    bool answerTicking_ = false;
    boost::asio::steady_timer reportTimer_;
    bool reportTicking_ = false;
    FailureReports reports_;
    int wrappedFd_ = -1;
    bool tcp_;
    const bool reopens_;
    bool spent_ = false;  // for a client that does not reopen: its one connection was started, or it was closed
    State state_ = State::Closed;
    std::uint64_t generation_ = 0;
    bool flushing_ = false;
    bool flushScheduled_ = false;
    bool regionFailed_ = false;  // a statement failed since the last sync point read
    std::deque<std::shared_ptr<Batch>> waiting_;
    std::deque<std::shared_ptr<Batch>> unsent_;    // ready for the next write
    std::deque<std::shared_ptr<Batch>> inFlight_;  // written (or in libpq's buffer), results to come
    std::unordered_map<std::string, std::string> prepared_;
    std::vector<const char*> paramScratch_;  // the parameters of the statement being queued
    std::uint64_t preparedCounter_ = 0;
};

}  // namespace fw::pg
