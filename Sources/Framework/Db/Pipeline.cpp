// The pipeline of a client: batches of statements queued in libpq's buffer and written together, their
// results read back in order, and the watch over the limits of the batches and the silence of the server.

#include "Framework/Db/Client.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <thread>

namespace fw::pg {

namespace asio = boost::asio;
using asio::awaitable;

namespace {
// The last statement of every batch that writes, before its sync point and so before its commit: it fails
// (and the batch is rolled back) when the server's clock has passed the batch's limit. Whatever held the
// batch up, the server commits it only while its caller still waits for the answer. It answers the server's
// clock, for the client's reading of it.
const std::string kDeadlineCheck = "SELECT 1 / (clock_timestamp() < to_timestamp($1))::int, clock_timestamp()";
constexpr const char* kDivisionByZero = "22012";  // how the check fails

// The shortest step of the limit watch: batches that reach their limits within it fail together.
constexpr auto kLimitStep = std::chrono::milliseconds(5);

std::string secondsOfMicros(std::int64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    return text;
}
}  // namespace

awaitable<std::vector<Result>> Client::execute(std::vector<Statement> stmts, Access access) {
    auto batch = std::make_shared<Batch>();
    batch->stmts = std::move(stmts);
    batch->readOnly = access == Access::ReadOnly;
    if (kind_ == Kind::Requests) {
        batch->due = Clock::now() + settings_.requestLimit;
        batch->checked = !batch->readOnly && !batch->stmts.empty();
        // A write is looked at from half its margin on (it may be the front one, to be canceled then), a
        // read from its limit and margin.
        watchLimits(batch->due + (batch->checked ? settings_.answerMargin / 2 : settings_.answerMargin));
    }
    submit(batch);
    if (!batch->done) {
        // Suspends until complete() resumes us; no timer of its own, so no timer-queue work per request.
        // A named initiation object: GCC 12 mishandles capturing lambda temporaries inside co_await.
        Batch* raw = batch.get();
        auto init = [raw](auto handler) { raw->waker = std::make_unique<WakerOf<decltype(handler)>>(std::move(handler)); };
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(init, asio::use_awaitable);
    }
    if (batch->error) std::rethrow_exception(batch->error);
    co_return std::move(batch->results);
}

void Client::close() {
    spent_ = true;
    failAll(std::make_exception_ptr(Error("connection closed")));
    if (link_) closeLink(*link_);
    link_.reset();
    for (auto& l : retired_) closeLink(*l);
    retired_.clear();
    limitTimer_.cancel();
    limitTicking_ = false;
    reportTimer_.cancel();
    reports_.flush(Clock::now());
}

void Client::reportFailure(const std::string& cause, const log::Logger& logger) {
    reports_.report(cause, logger, Clock::now());
    if (!reports_.empty() && !reportTicking_) {
        reportTicking_ = true;
        tickReports();
    }
}

// Once a second while causes are remembered.
void Client::tickReports() {
    reportTimer_.expires_after(FailureReports::kInterval);
    reportTimer_.async_wait([this](const boost::system::error_code& ec) {
        if (ec || !reports_.tick(Clock::now())) {
            reportTicking_ = false;
            return;
        }
        tickReports();
    });
}

void Client::submit(const BatchPtr& b) {
    if (link_ && link_->ready) {
        send(b);
        return;
    }
    if (spent()) {
        // What the session held on the server ended with it; another connection would not hold it.
        complete(b, sessionGone());
        return;
    }
    waiting_.push_back(b);
    if (!link_) startConnect();
}

std::exception_ptr Client::sessionGone() const {
    return std::make_exception_ptr(Error(sessionEnd_.empty() ? "the session has ended" : "the session has ended: " + sessionEnd_));
}

// A batch for the server: it goes out with the next write (see flush).
void Client::send(const BatchPtr& b) {
    // Parameters travel as C strings: one with a NUL byte would arrive cut short at it and store other
    // text than was given. PostgreSQL text cannot hold NUL at all, so the batch fails as the server
    // fails such text.
    for (auto& st : b->stmts)
        for (auto& p : st.params)
            if (p && p->find('\0') != std::string::npos) {
                complete(b, std::make_exception_ptr(
                                Error("server error 22021 (a parameter holds a NUL byte, which text cannot carry)",
                                      "22021")));
                return;
            }
    unsent_.push_back(b);
    scheduleFlush();
}

// Queues one statement, preparing it first when the connection has not prepared it yet.
bool Client::queueStatement(Link& link, Batch& b, const std::string& sql, const std::vector<const char*>& values,
                            bool prepare, Command::Type type) {
    const int n = static_cast<int>(values.size());
    if (!prepare) {
        if (!PQsendQueryParams(link.conn, sql.c_str(), n, nullptr, values.data(), nullptr, nullptr, 1)) return false;
        b.commands.push_back({type, nullptr, {}});
        return true;
    }
    const std::string* name = nullptr;
    if (auto it = link.prepared.find(sql); it != link.prepared.end()) name = &it->second;
    // Not prepared yet: this batch prepares it, even when another batch in flight does too, so that the other
    // batch failing (and its preparation being skipped) cannot fail this one.
    for (std::size_t i = 0; !name && i < b.commands.size(); ++i)
        if (b.commands[i].type == Command::Prepare && *b.commands[i].sql == sql) name = &b.commands[i].name;
    if (!name) {
        Command prep{Command::Prepare, &sql, "s" + std::to_string(++preparedCounter_)};
        if (!PQsendPrepare(link.conn, prep.name.c_str(), sql.c_str(), n, nullptr)) return false;
        b.commands.push_back(std::move(prep));
        name = &b.commands.back().name;
    }
    if (!PQsendQueryPrepared(link.conn, name->c_str(), n, values.data(), nullptr, nullptr, 1)) return false;
    b.commands.push_back({type, nullptr, {}});
    return true;
}

// Queues one batch's statements, its deadline check, and the sync point when one follows it, in libpq's
// output buffer; false when libpq refuses (the connection is unusable).
bool Client::queue(Link& link, Batch& b) {
    std::vector<const char*>& values = paramScratch_;
    b.commands.reserve(2 * b.stmts.size() + 2);
    b.results.reserve(b.stmts.size());
    for (auto& st : b.stmts) {
        values.clear();
        for (auto& p : st.params) values.push_back(p ? p->c_str() : nullptr);
        if (!queueStatement(link, b, st.sql, values, st.prepare, Command::Statement)) return false;
    }
    if (b.checked) {
        b.serverDueMicros = serverMicros(b.due);
        const std::string due = secondsOfMicros(b.serverDueMicros);
        values.assign(1, due.c_str());
        if (!queueStatement(link, b, kDeadlineCheck, values, true, Command::Deadline)) return false;
    }
    // A batch sharing the sync point after it asks the server for its answers at once all the same, so
    // that they need not wait for the batches after it.
    return b.syncAfter ? PQpipelineSync(link.conn) != 0 : PQsendFlushRequest(link.conn) != 0;
}

// Batches queued while the loop is busy go out together, in one transmission to the server for all the
// requests that this turn of the loop produced instead of one each: every transmission wakes the server
// process and costs a pass through both network stacks.
void Client::scheduleFlush() {
    if (flushScheduled_) return;
    flushScheduled_ = true;
    asio::post(loop_, [this] {
        flushScheduled_ = false;
        flush();
    });
}

void Client::flush() {
    // Batches failed at their limit before they went out are never sent.
    std::erase_if(unsent_, [](const BatchPtr& b) { return b->done; });
    if (unsent_.empty() || !link_ || !link_->ready || link_->clockReading) return;
    LinkPtr link = link_;
    if (link->clockStale && std::any_of(unsent_.begin(), unsent_.end(), [](const BatchPtr& b) { return b->checked; })) {
        // The limits of the writes are turned into the server's clock with the reading, so everything waits
        // for it; its answer flushes them.
        if (link->inFlight.empty()) link->lastHeard = Clock::now();
        if (!readClock(*link)) {
            writeFailed(link, "");
            return;
        }
        pushOut(link);
        return;
    }
    // Runs of read-only batches share a sync point; every other batch has its own.
    std::size_t syncs = 0, shared = 0;
    for (std::size_t i = 0; i < unsent_.size(); ++i) {
        Batch& b = *unsent_[i];
        const bool joinsNext = b.readOnly && !b.stmts.empty() && i + 1 < unsent_.size() &&
                               unsent_[i + 1]->readOnly && !unsent_[i + 1]->stmts.empty() &&
                               ++shared < kMaxSharedSync;
        b.syncAfter = !joinsNext;
        if (b.syncAfter) {
            ++syncs;
            shared = 0;
        }
    }
    // libpq writes each sync point out at once; the cork makes those writes one transmission.
    bool cork = syncs > 1 && tcp_;
    if (cork) setCork(true);
    // The server's silence counts from when it was last owed nothing.
    if (link->inFlight.empty()) link->lastHeard = Clock::now();
    while (!unsent_.empty()) {
        auto b = std::move(unsent_.front());
        unsent_.pop_front();
        // Whatever libpq queued may have gone out, even when it refuses the rest.
        link->inFlight.push_back(b);
        if (!queue(*link, *b)) {
            if (cork) setCork(false);
            writeFailed(link, "");
            return;
        }
    }
    if (cork) setCork(false);
    pushOut(link);
}

// Writes what libpq has queued; what the socket does not take now goes out from flushLoop.
void Client::pushOut(const LinkPtr& link) {
    int r = PQflush(link->conn);
    if (r < 0) {
        writeFailed(link, "");
        return;
    }
    if (r == 1 && !link->flushing) {
        link->flushing = true;
        asio::co_spawn(loop_, flushLoop(link), asio::detached);
    }
}

void Client::setCork(bool on) {
    int v = on ? 1 : 0;
    ::setsockopt(PQsocket(link_->conn), IPPROTO_TCP, TCP_CORK, &v, sizeof v);
}

// A reading of the server's clock, for the limits of the writes that follow.
bool Client::readClock(Link& link) {
    static const std::string kClock = "SELECT clock_timestamp()";
    auto b = std::make_shared<Batch>();
    b->clockRead = true;
    b->readOnly = true;
    b->due = Clock::now() + settings_.requestLimit;
    b->stmts.push_back(Statement{kClock});
    link.clockStale = false;
    link.clockReading = true;
    link.inFlight.push_back(b);
    return queue(link, *b);
}

awaitable<void> Client::flushLoop(LinkPtr link) {
    while (true) {
        boost::system::error_code ec;
        co_await link->sock.async_wait(asio::posix::descriptor_base::wait_write,
                                       asio::redirect_error(asio::use_awaitable, ec));
        if (link->closed) co_return;
        if (ec) {
            link->flushing = false;
            writeFailed(link, ec.message());
            co_return;
        }
        int r = PQflush(link->conn);
        if (r < 0) {
            link->flushing = false;
            writeFailed(link, "");
            co_return;
        }
        if (r == 0) {
            link->flushing = false;
            co_return;
        }
    }
}

// Writing to the connection failed, or libpq refused a statement: the server may have ended the session, and
// its reason, waiting to be read, tells what becomes of the batches sent.
void Client::writeFailed(const LinkPtr& link, std::string why) {
    if (link->closed) return;
    PQconsumeInput(link->conn);
    drainResults(link);
    if (link->closed) return;
    lost(link, why.empty() ? errorText(*link) : std::move(why));
}

awaitable<void> Client::readLoop(LinkPtr link) {
    while (true) {
        boost::system::error_code ec;
        co_await link->sock.async_wait(asio::posix::descriptor_base::wait_read,
                                       asio::redirect_error(asio::use_awaitable, ec));
        if (link->closed) co_return;
        if (ec) {
            lost(link, ec.message());
            co_return;
        }
        const bool read = PQconsumeInput(link->conn) != 0;
        if (read) link->lastHeard = Clock::now();
        // What arrived before a loss is read all the same: the answers sent before it, and the server's
        // reason for ending the session.
        const bool drained = drainResults(link);
        if (link->closed) co_return;
        if (!drained || !read || PQstatus(link->conn) == CONNECTION_BAD) {
            lost(link, errorText(*link));
            co_return;
        }
        if (link->retired) dropRetired();
    }
}

bool Client::drainResults(const LinkPtr& linkPtr) {
    Link& link = *linkPtr;
    while (!link.inFlight.empty()) {
        auto& b = link.inFlight.front();
        // A read-only batch sharing its sync point is done with its last result (a read has nothing to
        // commit); the next result is the next batch's.
        if (!b->syncAfter && b->nextCommand >= b->commands.size()) {
            finish(link);
            continue;
        }
        if (PQisBusy(link.conn)) break;
        PGresult* raw = PQgetResult(link.conn);
        // libpq's own failure once the connection is gone, after whatever the server sent before.
        if (raw && PQresultStatus(raw) == PGRES_FATAL_ERROR && PQstatus(link.conn) == CONNECTION_BAD &&
            !PQresultErrorField(raw, PG_DIAG_SQLSTATE)) {
            PQclear(raw);
            return false;
        }
        if (b->nextCommand < b->commands.size()) {
            auto& cmd = b->commands[b->nextCommand];
            if (!raw) {
                // The end of this command's results, which come after one at least; without one, libpq has
                // dropped the connection and has nothing more to give.
                if (!b->commandHadResult) return false;
                b->nextCommand++;
                b->commandHadResult = false;
                continue;
            }
            // A batch that starts after another one's failure before their common sync point is
            // skipped by the server as a whole.
            if (b->nextCommand == 0 && !b->commandHadResult && link.regionFailed) b->skipped = true;
            Result res(raw);
            auto st = PQresultStatus(raw);
            if (st == PGRES_FATAL_ERROR) {
                link.regionFailed = true;
                b->failedOnServer = true;
                const char* state = PQresultErrorField(raw, PG_DIAG_SQLSTATE);
                // The server ends the session: the batch fails with the connection, with the server's reason.
                if (endsTheSession(raw))
                    link.ended = statementCause(raw);
                else if (cmd.type == Command::Deadline && state && std::string_view(state) == kDivisionByZero)
                    deadlineChecked(link, *b, res, false);
                else if (!b->error)
                    b->error = statementFailure(*b, raw);
            } else if (st == PGRES_PIPELINE_ABORTED) {
                b->failedOnServer = true;
                if (!b->error && !b->skipped && link.ended.empty())
                    b->error = std::make_exception_ptr(Error("statement skipped after an earlier error"));
            } else if (cmd.type == Command::Prepare) {
                link.prepared.emplace(*cmd.sql, cmd.name);
            } else if (cmd.type == Command::Deadline) {
                deadlineChecked(link, *b, res, true);
            } else if (!b->commandHadResult) {
                b->results.push_back(std::move(res));
            }
            b->commandHadResult = true;
            continue;
        }
        // All commands read: the next result is the sync point, where the server commits. The commit may fail
        // there (a deferred constraint, a trigger), and the server may end the session there instead.
        if (!raw) {
            // The end of a failed commit's results; the sync point follows.
            if (b->commitFailed && !b->commitFailureEnded) {
                b->commitFailureEnded = true;
                continue;
            }
            break;
        }
        auto st = PQresultStatus(raw);
        if (st == PGRES_FATAL_ERROR && !b->commitFailed) {
            b->failedOnServer = b->commitFailed = true;
            if (endsTheSession(raw))
                link.ended = statementCause(raw);
            else if (!b->error)
                b->error = statementFailure(*b, raw);
            PQclear(raw);
            continue;
        }
        PQclear(raw);
        if (st != PGRES_PIPELINE_SYNC) {
            lost(linkPtr, "an unexpected result");
            return true;
        }
        link.regionFailed = false;
        finish(link);
    }
    // With nothing owed, what the server sends is no answer: libpq hands an error then to the notice
    // receiver (onNotice), once it is asked to parse what it has read.
    if (link.inFlight.empty() && link.conn) PQisBusy(link.conn);
    return true;
}

// A statement's failure as the batch fails with it: a cancel that the watch asked for says so.
std::exception_ptr Client::statementFailure(const Batch& b, const pg_result* r) const {
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    std::string cause = statementCause(r);
    if (b.cancelAsked && state && std::string_view(state) == "57014")
        cause = "canceled past its limit of " + secondsText(settings_.requestLimit) + ": " + cause;
    return std::make_exception_ptr(Error(cause, state ? state : ""));
}

// The deadline check's answer. Passed: the server commits the batch now, and the server's clock, read once
// the answer is here, gives a new estimate of how far it is ahead of ours. Failed: the batch is rolled back;
// and had the limit not passed by our clock, the server's clock is further ahead than we thought (it was set
// forward, say), by how much is read again before the connection's next write.
void Client::deadlineChecked(Link& link, Batch& b, const Result& answer, bool passed) {
    const auto now = Clock::now();
    if (passed) {
        b.committing = true;
        if (answer.rows() == 1 && !answer.isNull(0, 1))
            serverClockOffset_ = answer.timestampMicros(0, 1) - steadyMicros(now);
        return;
    }
    if (now < b.due) link.clockStale = true;
    serverClockOffset_ = std::max(serverClockOffset_, b.serverDueMicros - steadyMicros(now));
    if (!b.error)
        b.error = std::make_exception_ptr(
            Error("rolled back: the database reached its commit after the limit of " + secondsText(settings_.requestLimit),
                  "57014"));
}

// The front batch of the connection has all its answers.
void Client::finish(Link& link) {
    auto b = std::move(link.inFlight.front());
    link.inFlight.pop_front();
    if (b->skipped) {
        if (!b->done) resend(b);
        return;
    }
    // A success has a result for every statement; anything short of that is a fault of the connection.
    if (!b->error && b->results.size() != b->stmts.size())
        b->error = std::make_exception_ptr(Error("database connection to " + link.where + " lost: " +
                                                 (link.ended.empty() ? std::string("an incomplete answer") : link.ended)));
    if (b->clockRead) {
        link.clockReading = false;
        if (!b->error && b->results[0].rows() == 1 && !b->results[0].isNull(0, 0))
            serverClockOffset_ = b->results[0].timestampMicros(0, 0) - steadyMicros(Clock::now());
        complete(b, b->error);
        scheduleFlush();
        return;
    }
    if (b->done && b->checked && !b->failedOnServer && !b->stmts.empty())
        log::requestLogger().error("database: a write that was answered as failed at its limit was committed");
    complete(b, b->error);
}

// A batch the server skipped for another one's failure goes out again, from scratch.
void Client::resend(const BatchPtr& b) {
    b->commands.clear();
    b->nextCommand = 0;
    b->commandHadResult = false;
    b->results.clear();
    b->error = nullptr;
    b->skipped = false;
    b->failedOnServer = false;
    b->committing = b->commitFailed = b->commitFailureEnded = false;
    b->syncAfter = true;
    if (link_ && link_->ready) {
        unsent_.push_back(b);
        scheduleFlush();
    } else {
        submit(b);
    }
}

void Client::complete(const BatchPtr& b, std::exception_ptr err) {
    if (b->done) return;
    b->done = true;
    if (err) {
        b->error = err;
        b->results.clear();
    }
    if (b->waker) {
        auto w = std::move(b->waker);
        w->wake();
    }
}

void Client::failAll(std::exception_ptr err) {
    auto fail = [&](std::deque<BatchPtr>& q) {
        auto batches = std::move(q);
        q.clear();
        for (auto& b : batches) complete(b, err);
    };
    if (link_) fail(link_->inFlight);
    for (auto& l : retired_) fail(l->inFlight);
    fail(unsent_);
    fail(waiting_);
}

// The connection is gone. What is certain never to commit fails now: every batch whose own statement failed
// or that only reads, and every batch once the server said that it ended the session (what it had not
// answered by then never runs). A write may have been committed just before the loss, or may still run on
// a server that lost us: it fails at its limit, after which the server does not commit it. One whose commit
// the server had begun fails now too: its outcome cannot be learnt any more, and waiting changes nothing.
// Batches not sent yet go to the next connection; a session has none.
void Client::lost(const LinkPtr& link, std::string why) {
    if (link->closed) return;
    const bool ended = !link->ended.empty();
    why = "database connection to " + link->where + " lost: " + (ended ? link->ended : why);
    closeLink(*link);
    link->lostCause = why;
    auto err = std::make_exception_ptr(Error(why));
    std::deque<BatchPtr> left;
    bool told = false;      // a caller's failure carries the loss to the log
    bool uncertain = false;  // a commit may have been made without its word
    for (auto& b : link->inFlight) {
        if (b->done) continue;
        uncertain = uncertain || (!ended && b->checked && !b->error);
        if (b->error || ended || !b->checked || b->committing || kind_ == Kind::Session) {
            told = told || !b->clockRead;
            complete(b, b->error ? b->error : err);
        } else {
            left.push_back(b);
        }
    }
    link->inFlight = std::move(left);
    if (kind_ == Kind::Requests && (uncertain || !told))
        reportFailure(uncertain ? why + "; whether the writes on their way were committed cannot be known" : why,
                      log::requestLogger());
    if (link != link_) {
        dropRetired();
        return;
    }
    link_.reset();
    if (kind_ == Kind::Session) {
        sessionEnd_ = why;
        failAll(sessionGone());
        return;
    }
    if (!link->inFlight.empty()) retired_.push_back(link);
    // Unless the server ended it, its server process may live on, with statements it was sent.
    moveOn(*link, !ended);
}

// The connection has said nothing at all for the limit and its margin while it owed answers: the server is
// frozen, or cannot be reached, or is stuck in a commit. It sends nothing more; it is read on until its
// batches are answered or fail at their limits, and the next connection, opened now, ends its server process
// (and with it a commit still under way).
void Client::giveUp(std::string why) {
    LinkPtr link = std::move(link_);
    link_.reset();
    link->retired = true;
    link->givenUpCause = std::move(why);
    reportFailure(link->givenUpCause, log::requestLogger());
    retired_.push_back(link);
    moveOn(*link, true);
}

// Asks the server to cancel what the connection's server process runs, off the loop: libpq's cancel request
// opens a connection of its own and waits for it.
void Client::cancelOnServer(Link& link) {
    PGcancel* cancel = link.conn ? PQgetCancel(link.conn) : nullptr;
    if (!cancel) return;
    try {
        std::thread([cancel] {
            char error[256];
            PQcancel(cancel, error, sizeof error);
            PQfreeCancel(cancel);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the write is answered when the server answers it, or when the connection is
        // given up.
        PQfreeCancel(cancel);
    }
}

// The loop's connection is out of use: the next one ends its server process when that may live on, and takes
// the batches that were not sent. It is opened at once when some wait for it or a process is to be ended.
void Client::moveOn(const Link& old, bool endItsProcess) {
    constexpr std::size_t kMaxToEnd = 64;
    if (endItsProcess && old.pid && toEnd_.size() < kMaxToEnd)
        toEnd_.push_back({old.pid, old.backendStart, old.where, old.retired ? "given up" : "lost"});
    for (auto& b : unsent_) waiting_.push_back(b);
    unsent_.clear();
    std::erase_if(waiting_, [](const BatchPtr& b) { return b->done; });
    if (!waiting_.empty() || (endItsProcess && !toEnd_.empty())) startConnect();
}

// Connections given up or lost whose batches are all answered or failed are closed and forgotten.
void Client::dropRetired() {
    std::erase_if(retired_, [](const LinkPtr& l) {
        if (!std::all_of(l->inFlight.begin(), l->inFlight.end(), [](const BatchPtr& b) { return b->done; }))
            return false;
        closeLink(*l);
        return true;
    });
}

// One timer per client, set for the first moment that something is due: the limit and margin of the oldest
// batch not yet answered (later batches have later limits), or the end of the connection's allowed silence.
// It is set when a batch comes while it does not run, and again each time it fires, so that requests cost
// it nothing while the database answers.
void Client::watchLimits(Clock::time_point at) {
    if (limitTicking_ && limitAt_ <= at) return;
    limitTicking_ = true;
    limitAt_ = at;
    limitTimer_.expires_at(at);
    limitTimer_.async_wait([this](const boost::system::error_code& ec) {
        if (ec) return;
        checkLimits();
    });
}

void Client::checkLimits() {
    limitTicking_ = false;
    const auto now = Clock::now();
    const auto margin = settings_.answerMargin;
    auto next = Clock::time_point::max();
    // `failAt` tells when a batch fails unanswered (never: time_point::max()).
    auto expire = [&](std::deque<BatchPtr>& q, const std::string& cause, auto failAt) {
        std::exception_ptr err;
        for (auto& b : q) {
            if (b->done) continue;
            const auto at = failAt(*b);
            if (at > now) {
                next = std::min(next, at);
                continue;
            }
            if (!err) err = std::make_exception_ptr(Error(cause));
            complete(b, err);
        }
    };
    const auto atLimit = [&](const Batch& b) { return b.due + margin; };
    const std::string waited = secondsText(settings_.requestLimit + margin);
    // A batch that failed on a connection that serves on waited, for a lock, behind the batches ahead of it
    // or for the connection itself, while the server was not silent for as long.
    const auto noAnswer = [&](const std::string& where) {
        return "no answer from the " + where + " after " + waited + ": the batch fails, and its connection serves on";
    };
    expire(waiting_, "could not connect to the database: connection to " + serverText("") +
                         " failed: no connection after " + waited, atLimit);
    expire(unsent_, noAnswer(serverText("")), atLimit);
    // The write at the front of a connection is the one that the server is on, or may be on: it may have
    // passed its look at the clock and be committing, so only the server can tell its outcome. Half the
    // margin past its limit (the statement_timeout ends a statement that began with the batch by then, and a
    // cancel would then hit the next one) the server is asked to cancel it, and the answer to that is the
    // server's; a server that says nothing to the cancel by the limit and margin does not answer at all, and
    // the connection is given up. Every batch behind the front has not begun (the answers ahead of it would
    // have come), and the look at the clock fails it whenever the server gets to it, so the watch fails it at
    // its limit and margin; a read commits nothing and fails then wherever it is.
    const auto cancelAt = [&](const Batch& b) { return b.due + margin / 2; };
    Batch* front = nullptr;
    if (link_ && link_->ready && !link_->inFlight.empty()) {
        Link& l = *link_;
        if (l.inFlight.front()->checked && !l.inFlight.front()->done) front = l.inFlight.front().get();
        if (front && !front->cancelAsked && cancelAt(*front) <= now + kLimitStep) {
            front->cancelAsked = true;
            l.cancelAskedAt = now;
            cancelOnServer(l);
        }
        // Silent for the limit and margin while it owed answers (within a step of the watch, so that a batch
        // that waited for nothing but this silence fails with the connection given up).
        const auto silentUntil = l.lastHeard + settings_.requestLimit + margin;
        const bool cancelUnanswered = front && front->cancelAsked && l.lastHeard < l.cancelAskedAt;
        if (silentUntil <= now + kLimitStep) {
            giveUp("the " + l.where + " did not answer for " + waited + ", and its connection was given up");
            front = nullptr;
        } else if (cancelUnanswered && front->due + margin <= now + kLimitStep) {
            giveUp("the " + l.where + " did not answer a write within " + waited +
                   ", nor the cancel of it, and its connection was given up");
            front = nullptr;
        } else {
            next = std::min(next, silentUntil);
            if (front && !front->cancelAsked)
                next = std::min(next, cancelAt(*front));
            else if (cancelUnanswered)
                next = std::min(next, front->due + margin);
        }
    }
    if (link_)
        expire(link_->inFlight, noAnswer(link_->where),
               [&](const Batch& b) { return &b == front ? Clock::time_point::max() : b.due + margin; });
    for (auto& l : retired_) expire(l->inFlight, l->closed ? l->lostCause : l->givenUpCause, atLimit);
    dropRetired();
    if (next != Clock::time_point::max()) watchLimits(std::max(next, now + kLimitStep));
}

}  // namespace fw::pg
