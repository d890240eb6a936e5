// The pipeline of a client: batches of statements queued in libpq's buffer and written together, their
// results read back in order, and the watch over the server's answers.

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

namespace fw::pg {

namespace asio = boost::asio;
using asio::awaitable;

awaitable<std::vector<Result>> Client::execute(std::vector<Statement> stmts, Access access) {
    auto batch = std::make_shared<Batch>();
    batch->stmts = std::move(stmts);
    batch->readOnly = access == Access::ReadOnly;
    submit(batch);
    if (!batch->done) {
        // Suspends until complete() resumes us; no timer, so no timer-queue work per request.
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
    closeConnection();
    answerTimer_.cancel();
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

void Client::submit(const std::shared_ptr<Batch>& b) {
    if (state_ == State::Ready) {
        send(b);
        return;
    }
    if (spent()) {
        // What the session held on the server ended with it; another connection would not hold it.
        complete(b, sessionGone());
        return;
    }
    waiting_.push_back(b);
    if (state_ == State::Closed) startConnect();
}

std::exception_ptr Client::sessionGone() {
    return std::make_exception_ptr(Error("database connection lost: the session has ended"));
}

// A batch for the server: it goes out with the next write (see flush).
void Client::send(const std::shared_ptr<Batch>& b) {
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

// Queues one batch's statements, and the sync point when one follows it, in libpq's output buffer;
// false when libpq refuses (the connection is unusable).
bool Client::queue(Batch& b) {
    std::vector<const char*>& values = paramScratch_;
    b.commands.reserve(2 * b.stmts.size());
    b.results.reserve(b.stmts.size());
    for (auto& st : b.stmts) {
        values.clear();
        for (auto& p : st.params) values.push_back(p ? p->c_str() : nullptr);
        int n = static_cast<int>(values.size());
        if (st.prepare) {
            const std::string* name = nullptr;
            if (auto it = prepared_.find(st.sql); it != prepared_.end()) name = &it->second;
            // Not prepared yet: this batch prepares it, even when another batch in flight does too, so
            // that the other batch failing (and its preparation being skipped) cannot fail this one.
            for (std::size_t i = 0; !name && i < b.commands.size(); ++i)
                if (b.commands[i].isPrepare && *b.commands[i].sql == st.sql) name = &b.commands[i].name;
            if (!name) {
                Command prep{true, &st.sql, "s" + std::to_string(++preparedCounter_)};
                if (!PQsendPrepare(conn_, prep.name.c_str(), st.sql.c_str(), n, nullptr)) return false;
                b.commands.push_back(std::move(prep));
                name = &b.commands.back().name;
            }
            if (!PQsendQueryPrepared(conn_, name->c_str(), n, values.data(), nullptr, nullptr, 1)) return false;
        } else {
            if (!PQsendQueryParams(conn_, st.sql.c_str(), n, nullptr, values.data(), nullptr, nullptr, 1))
                return false;
        }
        b.commands.push_back({false, nullptr, {}});
    }
    // A batch sharing the sync point after it asks the server for its answers at once all the same, so
    // that they need not wait for the batches after it.
    return b.syncAfter ? PQpipelineSync(conn_) != 0 : PQsendFlushRequest(conn_) != 0;
}

// How often a one-off statement at the front is looked at again.
Client::Clock::duration Client::answerTick() const {
    return std::clamp<Clock::duration>(settings_.answerWait / 10, std::chrono::milliseconds(10),
                                       std::chrono::seconds(1));
}

// One timer per client, not per batch, runs while batches are in flight. It is set for the deadline of
// the oldest batch in flight (when it was sent plus the answer wait): if that batch is still unanswered
// then, the server is not answering and the connection is given up; otherwise the timer is set again for
// the batch that is the oldest now. Batches are answered in the order they were sent, so no other batch
// in flight has an earlier deadline. A one-off statement at the front is not watched, and neither are
// the batches behind it until it is answered.
void Client::watchAnswers() {
    if (answerTicking_ || inFlight_.empty()) return;
    answerTicking_ = true;
    const Batch& oldest = *inFlight_.front();
    if (oldest.bounded)
        answerTimer_.expires_at(oldest.sentAt + settings_.answerWait);
    else
        answerTimer_.expires_after(answerTick());
    answerTimer_.async_wait([this](const boost::system::error_code& ec) {
        answerTicking_ = false;
        if (ec || inFlight_.empty()) return;
        const Batch& front = *inFlight_.front();
        if (front.bounded && Clock::now() >= front.sentAt + settings_.answerWait) {
            broken("the database did not answer within " + secondsText(settings_.answerWait));
            return;
        }
        watchAnswers();
    });
}

// Batches queued while the loop is busy go out together, in one transmission to the server for all the
// requests that this turn of the loop produced instead of one each: every transmission wakes the server
// process and costs a pass through both network stacks.
void Client::scheduleFlush() {
    if (flushScheduled_) return;
    flushScheduled_ = true;
    asio::post(loop_, [this, gen = generation_] {
        flushScheduled_ = false;
        if (gen != generation_ || !conn_) return;
        flush();
    });
}

void Client::flush() {
    if (unsent_.empty()) return;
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
    const auto now = Clock::now();
    while (!unsent_.empty()) {
        auto b = std::move(unsent_.front());
        unsent_.pop_front();
        if (!queue(*b)) {
            // The connection is unusable (libpq could not even queue the commands).
            const std::string why = "database connection lost: " + errorText();
            broken(why);
            complete(b, std::make_exception_ptr(Error(why)));
            return;
        }
        b->sentAt = now;
        b->bounded = std::all_of(b->stmts.begin(), b->stmts.end(), [](const Statement& st) { return st.prepare; });
        inFlight_.push_back(std::move(b));
    }
    if (cork) setCork(false);
    watchAnswers();
    int r = PQflush(conn_);
    if (r < 0) {
        broken(errorText());
        return;
    }
    if (r == 1 && !flushing_) {
        flushing_ = true;
        asio::co_spawn(loop_, flushLoop(generation_), asio::detached);
    }
}

void Client::setCork(bool on) {
    int v = on ? 1 : 0;
    ::setsockopt(PQsocket(conn_), IPPROTO_TCP, TCP_CORK, &v, sizeof v);
}

awaitable<void> Client::flushLoop(std::uint64_t gen) {
    while (true) {
        boost::system::error_code ec;
        co_await sock_.async_wait(asio::posix::descriptor_base::wait_write,
                                  asio::redirect_error(asio::use_awaitable, ec));
        if (gen != generation_ || !conn_) co_return;
        if (ec) {
            flushing_ = false;
            broken("database connection lost: " + ec.message());
            co_return;
        }
        int r = PQflush(conn_);
        if (r < 0) {
            flushing_ = false;
            broken(errorText());
            co_return;
        }
        if (r == 0) {
            flushing_ = false;
            co_return;
        }
    }
}

awaitable<void> Client::readLoop(std::uint64_t gen) {
    while (true) {
        boost::system::error_code ec;
        co_await sock_.async_wait(asio::posix::descriptor_base::wait_read,
                                  asio::redirect_error(asio::use_awaitable, ec));
        if (gen != generation_ || !conn_) co_return;
        if (ec) {
            broken("database connection lost: " + ec.message());
            co_return;
        }
        if (!PQconsumeInput(conn_)) {
            broken("database connection lost: " + errorText());
            co_return;
        }
        drainResults();
        if (gen != generation_) co_return;
        if (PQstatus(conn_) == CONNECTION_BAD) {
            broken("database connection lost: " + errorText());
            co_return;
        }
    }
}

void Client::drainResults() {
    while (!inFlight_.empty()) {
        auto& b = inFlight_.front();
        // A read-only batch sharing its sync point is done with its last result (a read has nothing to
        // commit); the next result is the next batch's.
        if (!b->syncAfter && b->nextCommand >= b->commands.size()) {
            finish(b);
            continue;
        }
        if (PQisBusy(conn_)) break;
        PGresult* raw = PQgetResult(conn_);
        if (b->nextCommand < b->commands.size()) {
            auto& cmd = b->commands[b->nextCommand];
            if (!raw) {
                // End of this command's results.
                b->nextCommand++;
                b->commandHadResult = false;
                continue;
            }
            // A batch that starts after another one's failure before their common sync point is
            // skipped by the server as a whole.
            if (b->nextCommand == 0 && !b->commandHadResult && regionFailed_) b->skipped = true;
            Result res(raw);
            auto st = PQresultStatus(raw);
            if (st == PGRES_FATAL_ERROR) {
                regionFailed_ = true;
                if (!b->error) {
                    const char* state = PQresultErrorField(raw, PG_DIAG_SQLSTATE);
                    b->error = std::make_exception_ptr(Error(statementCause(raw), state ? state : ""));
                }
            } else if (st == PGRES_PIPELINE_ABORTED) {
                if (!b->error && !b->skipped)
                    b->error = std::make_exception_ptr(Error("statement skipped after an earlier error"));
            } else if (cmd.isPrepare) {
                prepared_.emplace(*cmd.sql, cmd.name);
            } else if (!b->commandHadResult) {
                b->results.push_back(std::move(res));
            }
            b->commandHadResult = true;
            continue;
        }
        // All commands read: the next result is the sync point.
        if (!raw) break;
        auto st = PQresultStatus(raw);
        PQclear(raw);
        if (st != PGRES_PIPELINE_SYNC) {
            broken("unexpected result from the database");
            return;
        }
        regionFailed_ = false;
        finish(b);
    }
}

// The front batch has all its answers.
void Client::finish(std::shared_ptr<Batch> b) {
    inFlight_.pop_front();
    if (b->skipped)
        resend(b);
    else
        complete(b, b->error);
}

// A batch the server skipped for another one's failure goes out again, from scratch.
void Client::resend(const std::shared_ptr<Batch>& b) {
    b->commands.clear();
    b->nextCommand = 0;
    b->commandHadResult = false;
    b->results.clear();
    b->error = nullptr;
    b->skipped = false;
    b->syncAfter = true;
    unsent_.push_back(b);
    scheduleFlush();
}

void Client::complete(const std::shared_ptr<Batch>& b, std::exception_ptr err) {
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
    auto inflight = std::move(inFlight_);
    inFlight_.clear();
    for (auto& b : unsent_) inflight.push_back(b);
    unsent_.clear();
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& b : inflight) complete(b, err);
    for (auto& b : waiting) complete(b, err);
}

// The connection failed: every batch on it fails; the next request opens a new one.
void Client::broken(const std::string& why) {
    auto err = std::make_exception_ptr(Error(why.empty() ? "database connection lost" : why));
    closeConnection();
    state_ = State::Closed;
    auto inflight = std::move(inFlight_);
    inFlight_.clear();
    for (auto& b : unsent_) inflight.push_back(b);
    unsent_.clear();
    for (auto& b : inflight) complete(b, err);
    // Batches that were waiting for a connection start a fresh attempt, or end with a session.
    if (waiting_.empty()) return;
    if (reopens_) {
        startConnect();
        return;
    }
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& b : waiting) complete(b, sessionGone());
}
}  // namespace fw::pg
