#pragma once
// The client of one event loop, or of one session: batches of statements sent over a connection in pipeline
// mode. Its connection set-up is in Connect.cpp; the pipeline that sends batches and reads their results, and
// the watch over their limits, are in Pipeline.cpp. Everything here runs on the client's loop thread.
//
// A client of requests (a loop's shared client) opens its connection when a batch needs it and holds every
// batch to the request limit (Settings::requestLimit):
//   - the server ends a statement that runs past the limit (the connection's statement_timeout);
//   - a batch that writes ends with a look at the server's clock, which fails it, and so rolls it back, when
//     the server gets there after the batch's limit, wherever it waited (a lock, the batches ahead of it, a
//     server that was frozen). A look that fails before the limit has passed by our clock means that the
//     server's clock was set forward: the connection reads it again before its next write;
//   - a batch still unanswered at its limit and margin fails then: by that time the server commits none of
//     it any more. The exception is the write at the front of the connection, which may have passed its
//     look at the clock and be committing: the server is asked to cancel it then, and its answer, whichever
//     it is, is the server's.
// A connection that says nothing at all for as long is given up: it sends nothing more, but it is read on
// until each of its batches is answered or failed (a late answer still counts), and a connection opened at
// once ends its server process. A lost connection fails its reads at once, and its writes at their limit,
// unless the server said that it ended the session: then nothing of it runs any more.
//
// A session client is one server session with no limit, whose batches fail once its connection is gone.
//
// Either kind makes the settings of its server session by statements as it opens it, so that a pooler in
// front of the server (PgBouncer in session mode) passes them, and asks which server process it is.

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
    enum class Kind { Requests, Session };

    Client(boost::asio::io_context& loop, const Settings& s, Kind kind = Kind::Requests);
    ~Client();

    boost::asio::awaitable<std::vector<Result>> execute(std::vector<Statement> stmts, Access access);

    // Fails every batch, closes the connections and writes the failure counts not yet written.
    void close();

    // Logs a failure of this loop's database work (see FailureReports).
    void reportFailure(const std::string& cause, const log::Logger& logger);

    // The server process of the open connection; 0 while there is none.
    int backendPid() const;
    // A session client whose connection was opened (or tried) and is gone now.
    bool spent() const { return kind_ == Kind::Session && spent_ && !link_; }

private:
    struct Command {
        enum Type { Statement, Prepare, Deadline } type = Statement;
        const std::string* sql = nullptr;  // for prepares: the statement (owned by the batch or static) and its
        std::string name;                  // name, remembered for the connection once the server prepared it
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
    //   waiting_          submitted while there is no connection ready; goes to unsent_ when one is, or is
    //                     done (failed) when none can be opened;
    //   unsent_           ready for the next write; flush() queues it in libpq's buffer and moves it to the
    //                     connection's inFlight (from then on it counts as sent);
    //   Link::inFlight    sent; its results are read in the order of its commands. When they are all read it
    //                     is done, unless the server skipped it (skipped) for another batch's failure before
    //                     their shared sync point: then it goes back to unsent_ from scratch (resend);
    //   done              its caller is woken with its results or its failure; nothing changes that any more.
    //                     A batch failed at its limit may stay in its connection's inFlight until its results
    //                     are read, and one in unsent_ or waiting_ is never sent.
    struct Batch {
        Clock::time_point due = Clock::time_point::max();  // requests: submission + limit
        std::int64_t serverDueMicros = 0;  // the limit on the server's clock, as the deadline check was sent
        bool readOnly = false;  // may share its sync point with other read-only batches
        bool checked = false;   // ends with the deadline check (the writes of a client of requests)
        bool committing = false;   // passed its deadline check, its commit's answer not read yet
        bool cancelAsked = false;  // at the front of its connection, the server was asked to cancel it
        bool clockRead = false;   // the client's own reading of the server's clock, for no caller
        bool failedOnServer = false;  // the server answered one of its statements with a failure
        bool syncAfter = true;  // a sync point follows this batch's statements
        bool skipped = false;   // an earlier batch before the same sync point failed: the server skips it
        std::vector<Statement> stmts;
        std::unique_ptr<Waker> waker;
        std::vector<Command> commands;  // what was sent, in order; results arrive in this order
        std::size_t nextCommand = 0;    // command whose results are being read
        bool commandHadResult = false;
        bool commitFailed = false;        // the server answered the sync point with a failure
        bool commitFailureEnded = false;  // and that failure's results have ended
        std::vector<Result> results;
        std::exception_ptr error;
        bool done = false;
    };
    using BatchPtr = std::shared_ptr<Batch>;

    // One connection to the server and the batches sent on it, in the order their results come.
    struct Link {
        Link(boost::asio::io_context& loop) : sock(loop), connectTimer(loop) {}
        PGconn* conn = nullptr;
        boost::asio::posix::stream_descriptor sock;  // our own descriptor of libpq's socket
        int wrappedFd = -1;
        boost::asio::steady_timer connectTimer;
        bool ready = false;    // set up and in pipeline mode
        bool closed = false;   // its connection is closed: nothing more is read or sent
        bool retired = false;  // given up: sends nothing more, read until its batches are done
        bool flushing = false;
        bool regionFailed = false;  // a statement failed since the last sync point read
        std::deque<BatchPtr> inFlight;
        std::unordered_map<std::string, std::string> prepared;
        Clock::time_point lastHeard;  // when the server last sent something, or the oldest batch went out
        std::string givenUpCause;         // why it was given up, for the batches that fail on it
        Clock::time_point cancelAskedAt;  // when the server was last asked to cancel the front write
        bool clockStale = false;    // a deadline check failed early: read the server's clock before the next write
        bool clockReading = false;  // that reading is on its way; nothing else is sent until it is back
        std::string where;  // the server, as the failures name it
        int pid = 0;
        std::string backendStart;  // with the pid, names the server process (a pid may be reused)
        std::string ended;         // what the server said as it ended the session; empty while it did not
        std::string lostCause;     // why it is closed, for the writes that fail at their limit
    };
    using LinkPtr = std::shared_ptr<Link>;
    // A server process of an earlier connection that the next connection ends.
    struct Backend {
        int pid;
        std::string start;
        std::string where;  // the server, as the failures name it
        const char* how;    // what became of the connection: "given up" or "lost"
    };

    // ---- connection set-up (Connect.cpp)
    std::string portText() const { return std::to_string(settings_.port); }
    std::string serverText(const std::string& hostaddr) const;
    void startConnect();
    boost::asio::awaitable<void> connect(LinkPtr link);
    boost::asio::awaitable<std::string> lookup();
    boost::asio::awaitable<void> waitSocket(Link& link, bool forRead, Clock::time_point deadline);
    boost::asio::awaitable<PGresult*> roundTrip(Link& link, std::string sql, std::vector<std::string> params,
                                                Clock::time_point deadline);
    boost::asio::awaitable<void> setUp(Link& link, Clock::time_point deadline);
    static void rewrapSocket(Link& link);
    static std::string errorText(const Link& link);
    static void closeLink(Link& link);
    static void onNotice(void* link, const PGresult* r);

    // ---- the pipeline (Pipeline.cpp)
    void submit(const BatchPtr& b);
    void send(const BatchPtr& b);
    bool queue(Link& link, Batch& b);
    bool queueStatement(Link& link, Batch& b, const std::string& sql, const std::vector<const char*>& values,
                        bool prepare, Command::Type type);
    void scheduleFlush();
    void flush();
    void pushOut(const LinkPtr& link);
    void setCork(bool on);
    boost::asio::awaitable<void> flushLoop(LinkPtr link);
    boost::asio::awaitable<void> readLoop(LinkPtr link);
    // Reads the results that have arrived; false when the connection turned out to be gone.
    bool drainResults(const LinkPtr& link);
    void deadlineChecked(Link& link, Batch& b, const Result& answer, bool passed);
    bool readClock(Link& link);
    void finish(Link& link);
    void resend(const BatchPtr& b);
    void complete(const BatchPtr& b, std::exception_ptr err);
    static constexpr std::size_t kMaxSharedSync = 64;  // read-only batches under one sync point, at most
    void failAll(std::exception_ptr err);
    std::exception_ptr sessionGone() const;
    // `why`: the cause of the loss as libpq or the socket tells it.
    void lost(const LinkPtr& link, std::string why);
    void writeFailed(const LinkPtr& link, std::string why);
    void giveUp(std::string why);
    void cancelOnServer(Link& link);
    std::exception_ptr statementFailure(const Batch& b, const pg_result* r) const;
    void moveOn(const Link& old, bool endItsProcess);
    void dropRetired();

    // ---- the limits (Pipeline.cpp)
    static std::int64_t steadyMicros(Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    }
    std::int64_t serverMicros(Clock::time_point t) const { return steadyMicros(t) + serverClockOffset_; }
    void watchLimits(Clock::time_point at);
    void checkLimits();
    void tickReports();

    boost::asio::io_context& loop_;
    const Settings settings_;  // a copy: a client outlives its database when its loop is stuck at shut-down
    const Kind kind_;
    const bool tcp_;
    LinkPtr link_;                  // the connection batches go to, while it is set up or ready
    std::vector<LinkPtr> retired_;  // given up or lost, with batches still to be answered or failed
    std::vector<Backend> toEnd_;    // server processes of given-up connections, ended by the next one
    bool spent_ = false;            // a connection was started (sessions: there is only one)
    std::string sessionEnd_;        // sessions: how their connection was lost
    bool flushScheduled_ = false;
    std::deque<BatchPtr> waiting_;
    std::deque<BatchPtr> unsent_;  // ready for the next write
    std::vector<const char*> paramScratch_;  // the parameters of the statement being queued
    std::uint64_t preparedCounter_ = 0;
    // The server's clock less ours, in microseconds: never more than the true difference, since each
    // estimate is a reading of the server's clock less our time once it had arrived.
    std::int64_t serverClockOffset_ = 0;
    boost::asio::steady_timer limitTimer_;
    bool limitTicking_ = false;
    Clock::time_point limitAt_;
    boost::asio::steady_timer reportTimer_;
    bool reportTicking_ = false;
    FailureReports reports_;
};

}  // namespace fw::pg
