#include "Framework/Db/Pg.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <libpq-fe.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <unordered_map>

extern char** environ;

namespace fw::pg {

namespace asio = boost::asio;
using asio::awaitable;

bool Error::connectionFailure() const noexcept {
    if (sqlstate.empty()) return true;
    std::string_view s(sqlstate);
    return s.substr(0, 2) == "08" || s == "57P01" || s == "57P02" || s == "57P03";
}

// ---- Result ------------------------------------------------------------------------------------------------

namespace {
inline std::uint64_t be64(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return be64toh(v);
}
inline std::uint32_t be32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return ntohl(v);
}
// 2000-01-01 minus 1970-01-01 in microseconds.
constexpr std::int64_t kPgEpochOffsetMicros = 946684800LL * 1000000LL;
}  // namespace

Result::Result(pg_result* r) : res_(r, [](pg_result* p) { PQclear(p); }) {}
int Result::rows() const { return res_ ? PQntuples(res_.get()) : 0; }
int Result::columns() const { return res_ ? PQnfields(res_.get()) : 0; }
unsigned Result::type(int col) const { return PQftype(res_.get(), col); }
bool Result::isNull(int row, int col) const { return PQgetisnull(res_.get(), row, col) != 0; }
std::string_view Result::bytes(int row, int col) const {
    return {PQgetvalue(res_.get(), row, col), static_cast<std::size_t>(PQgetlength(res_.get(), row, col))};
}
std::int64_t Result::int64(int row, int col) const {
    const char* p = PQgetvalue(res_.get(), row, col);
    switch (type(col)) {
        case kInt2: {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            return static_cast<std::int16_t>(ntohs(v));
        }
        case kInt4: return static_cast<std::int32_t>(be32(p));
        default: return static_cast<std::int64_t>(be64(p));
    }
}
bool Result::boolean(int row, int col) const { return PQgetvalue(res_.get(), row, col)[0] != 0; }
double Result::float8(int row, int col) const {
    const char* p = PQgetvalue(res_.get(), row, col);
    if (type(col) == kFloat4) {
        std::uint32_t bits = be32(p);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    std::uint64_t bits = be64(p);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
std::int64_t Result::timestampMicros(int row, int col) const {
    return static_cast<std::int64_t>(be64(PQgetvalue(res_.get(), row, col))) + kPgEpochOffsetMicros;
}
std::int64_t Result::affectedRows() const {
    const char* t = PQcmdTuples(res_.get());
    if (!t || !*t) return 0;
    return std::strtoll(t, nullptr, 10);
}

// ---- Client: one connection on one loop ---------------------------------------------------------------------

namespace {
Database* gDefault = nullptr;

using Clock = std::chrono::steady_clock;

// libpq's messages span lines ("...failed: Connection refused\n\tIs the server running..."); a log line
// does not.
std::string oneLine(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out.push_back(' ');
        blank = false;
        out.push_back(c);
    }
    return out;
}

// SQLSTATE classes whose primary messages name objects (tables, columns, constraints, databases) and never
// quote a value: connection, unsupported feature, integrity constraint, transaction state, authorisation,
// catalog and schema names, rollback, syntax and access, resources, limits, object state, operator
// intervention, system and internal errors. Data exceptions (class 22) and the rest may quote what was bound.
bool primaryNamesOnlyObjects(std::string_view state) {
    static constexpr std::string_view kClasses[] = {"08", "0A", "23", "25", "28", "3D", "3F", "40",
                                                    "42", "53", "54", "55", "57", "58", "XX"};
    return state.size() == 5 &&
           std::find(std::begin(kClasses), std::end(kClasses), state.substr(0, 2)) != std::end(kClasses);
}

// The cause of a failed statement as it may be logged. DETAIL lines ("Key (name)=(...) already exists.")
// are never part of it.
std::string statementCause(const PGresult* r) {
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    // Without a SQLSTATE the failure is libpq's own (the connection broke mid-answer).
    if (!state || !*state) return oneLine(primary ? primary : PQresultErrorMessage(r));
    std::string cause = "server error " + std::string(state);
    if (primary && primaryNamesOnlyObjects(state))
        cause += ": " + oneLine(primary);
    else
        cause += " (its message may quote a bound value and is left out)";
    return cause;
}

std::string secondsText(std::chrono::milliseconds d) {
    auto ms = d.count();
    std::string out = std::to_string(ms / 1000);
    if (ms % 1000) {
        char frac[8];
        std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(ms % 1000));
        std::string f(frac);
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    return out + " s";
}
}  // namespace
Database* defaultDatabase() { return gDefault; }
void setDefaultDatabase(Database* db) { gDefault = db; }


class Client {
public:
    Client(asio::io_context& loop, const Settings& s)
        : loop_(loop),
          settings_(s),
          sock_(loop),
          timer_(loop),
          answerTimer_(loop),
          reportTimer_(loop),
          tcp_(s.host.empty() || s.host.front() != '/') {}
    ~Client() { closeConnection(); }

    awaitable<std::vector<Result>> execute(std::vector<Statement> stmts, Access access) {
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

    void close() {
        failAll(std::make_exception_ptr(Error("connection closed")));
        closeConnection();
        answerTimer_.cancel();
        reportTimer_.cancel();
        // Counts not yet reported would be lost with the process.
        auto now = Clock::now();
        for (auto& r : reports_)
            if (r.unlogged > 0) emit(r, now);
        reports_.clear();
    }

    // Logs a failure of this loop's database work: a cause not seen in the last second at once, the same
    // cause again at most once a second with the count of its repeats, so that an outage does not flood the
    // log.
    void reportFailure(const std::string& cause, const log::Logger& logger) {
        if (!logger.enabled(log::Level::Warning)) return;
        auto now = Clock::now();
        for (auto& r : reports_) {
            if (r.cause != cause) continue;
            r.logger = &logger;
            ++r.unlogged;
            if (now - r.logged >= kReportInterval) emit(r, now);
            return;
        }
        logger.warning("database: " + cause);
        if (reports_.size() >= kMaxReports) return;  // so many kinds at once: each is logged as it comes
        reports_.push_back(Report{cause, &logger, now, 0});
        if (!reportTicking_) {
            reportTicking_ = true;
            tickReports();
        }
    }

private:
    static constexpr Clock::duration kReportInterval = std::chrono::seconds(1);
    static constexpr std::size_t kMaxReports = 32;

    struct Report {
        std::string cause;
        const log::Logger* logger;
        Clock::time_point logged;   // when the cause was last written
        std::uint64_t unlogged;     // occurrences since then
    };

    void emit(Report& r, Clock::time_point now) {
        std::string line = "database: " + r.cause;
        if (r.unlogged > 0) line += " (" + std::to_string(r.unlogged) + " more times since the last report)";
        r.logger->warning(line);
        r.logged = now;
        r.unlogged = 0;
    }

    // Once a second while causes are remembered: writes the counts that are due and forgets the causes
    // that stayed quiet for a second.
    void tickReports() {
        reportTimer_.expires_after(kReportInterval);
        reportTimer_.async_wait([this](const boost::system::error_code& ec) {
            if (ec) {
                reportTicking_ = false;
                return;
            }
            auto now = Clock::now();
            for (auto& r : reports_)
                if (r.unlogged > 0 && now - r.logged >= kReportInterval) emit(r, now);
            std::erase_if(reports_,
                          [&](const Report& r) { return r.unlogged == 0 && now - r.logged >= kReportInterval; });
            if (reports_.empty()) {
                reportTicking_ = false;
                return;
            }
            tickReports();
        });
    }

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
            auto ex = asio::get_associated_executor(handler);
            asio::post(ex, std::move(handler));
        }
        H handler;
    };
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

    void submit(const std::shared_ptr<Batch>& b) {
        if (state_ == State::Ready) {
            send(b);
            return;
        }
        waiting_.push_back(b);
        if (state_ == State::Closed) startConnect();
    }

    static std::string portText(std::int64_t p) { return std::to_string(p); }

    void startConnect() {
        state_ = State::Connecting;
        auto gen = ++generation_;
        asio::co_spawn(loop_, connect(gen), asio::detached);
    }

    // Every wait of a connect (its start included) ends with a look at the generation: a client closed
    // meanwhile has moved on, and this attempt leaves everything to it.
    awaitable<void> connect(std::uint64_t gen) {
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
            PQsetnonblocking(conn_, 1);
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
            if (PQenterPipelineMode(conn_) != 1) throw Error(connectCause());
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
    awaitable<std::string> lookup() {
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
    awaitable<void> waitSocket(bool forRead, std::chrono::steady_clock::time_point deadline) {
        using namespace asio::experimental::awaitable_operators;
        timer_.expires_at(deadline);
        auto wait = sock_.async_wait(forRead ? asio::posix::descriptor_base::wait_read
                                             : asio::posix::descriptor_base::wait_write,
                                     asio::use_awaitable);
        co_await (std::move(wait) || timer_.async_wait(asio::use_awaitable));
    }

    void rewrapSocket() {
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

    std::string errorText() const {
        std::string m = conn_ ? oneLine(PQerrorMessage(conn_)) : "";
        return m.empty() ? "database connection failed" : m;
    }
    std::string connectCause() const { return "could not connect to the database: " + errorText(); }

    // A batch for the server: it goes out with the next write (see flush).
    void send(const std::shared_ptr<Batch>& b) {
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
    bool queue(Batch& b) {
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
    Clock::duration answerTick() const {
        return std::clamp<Clock::duration>(settings_.answerWait / 10, std::chrono::milliseconds(10),
                                           std::chrono::seconds(1));
    }

    // One timer per client, not per batch, runs while batches are in flight. It is set for the deadline of
    // the oldest batch in flight (when it was sent plus the answer wait): if that batch is still unanswered
    // then, the server is not answering and the connection is given up; otherwise the timer is set again for
    // the batch that is the oldest now. Batches are answered in the order they were sent, so no other batch
    // in flight has an earlier deadline. A one-off statement at the front is not watched, and neither are
    // the batches behind it until it is answered.
    void watchAnswers() {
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
    void scheduleFlush() {
        if (flushScheduled_) return;
        flushScheduled_ = true;
        asio::post(loop_, [this, gen = generation_] {
            flushScheduled_ = false;
            if (gen != generation_ || !conn_) return;
            flush();
        });
    }

    void flush() {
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

    void setCork(bool on) {
        int v = on ? 1 : 0;
        ::setsockopt(PQsocket(conn_), IPPROTO_TCP, TCP_CORK, &v, sizeof v);
    }

    awaitable<void> flushLoop(std::uint64_t gen) {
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

    awaitable<void> readLoop(std::uint64_t gen) {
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

    void drainResults() {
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
    void finish(std::shared_ptr<Batch> b) {
        inFlight_.pop_front();
        if (b->skipped)
            resend(b);
        else
            complete(b, b->error);
    }

    // A batch the server skipped for another one's failure goes out again, from scratch.
    void resend(const std::shared_ptr<Batch>& b) {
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

    void complete(const std::shared_ptr<Batch>& b, std::exception_ptr err) {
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

    static constexpr std::size_t kMaxSharedSync = 64;  // read-only batches under one sync point, at most

    void failAll(std::exception_ptr err) {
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
    void broken(const std::string& why) {
        auto err = std::make_exception_ptr(Error(why.empty() ? "database connection lost" : why));
        closeConnection();
        state_ = State::Closed;
        auto inflight = std::move(inFlight_);
        inFlight_.clear();
        for (auto& b : unsent_) inflight.push_back(b);
        unsent_.clear();
        for (auto& b : inflight) complete(b, err);
        // Batches that were waiting for a connection start a fresh attempt.
        if (!waiting_.empty()) startConnect();
    }

    void closeConnection() {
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

    asio::io_context& loop_;
    const Settings settings_;  // a copy: a client outlives its database when its loop is stuck at shut-down
    PGconn* conn_ = nullptr;
    asio::posix::stream_descriptor sock_;
    asio::steady_timer timer_;
    asio::steady_timer answerTimer_;
    bool answerTicking_ = false;
    asio::steady_timer reportTimer_;
    bool reportTicking_ = false;
    std::vector<Report> reports_;
    int wrappedFd_ = -1;
    bool tcp_;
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

// ---- Database ------------------------------------------------------------------------------------------------

Database::Database(EventLoopGroup& loops, Settings settings) : loops_(loops), settings_(std::move(settings)) {
    // libpq fills every connection keyword we do not pass from PG* variables (PGOPTIONS, PGSERVICE,
    // PGPASSWORD, ...). The service's own settings are the only source of its connection, so those go.
    std::vector<std::string> pgVars;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        if (kv.substr(0, 2) == "PG") pgVars.emplace_back(kv.substr(0, kv.find('=')));
    }
    for (auto& name : pgVars) ::unsetenv(name.c_str());
    clients_.resize(loops_.size());
    for (std::size_t i = 0; i < loops_.size(); ++i)
        clients_[i] = std::make_unique<Client>(loops_.loop(i), settings_);
}

Database::~Database() {
    closeAll();
    // Closing a client queued completions on its loop that still look at it (a read loop learning that its
    // connection is gone), so a client whose loop still runs is freed there, behind them. A stopped loop
    // runs nothing more: its client goes with the vector.
    for (std::size_t i = 0; i < clients_.size(); ++i) {
        auto& ctx = loops_.loop(i);
        if (!clients_[i] || ctx.stopped()) continue;
        auto gone = std::make_shared<std::promise<void>>();
        auto fut = gone->get_future();
        Client* c = clients_[i].release();
        asio::post(ctx, [c, &ctx, gone] {
            asio::post(ctx, [c, gone] {
                delete c;
                gone->set_value();
            });
        });
        // A loop that does not get there in time is stuck; its client is left to it rather than freed
        // under its feet.
        fut.wait_for(kLoopWait);
    }
}

Client& Database::local() {
    int i = EventLoopGroup::currentIndex();
    if (i < 0 || static_cast<std::size_t>(i) >= clients_.size())
        throw Error("database used outside the event loops");
    return *clients_[static_cast<std::size_t>(i)];
}

awaitable<std::vector<Result>> Database::execute(std::vector<Statement> stmts, const log::Logger& logger,
                                                 Access access) {
    if (logger.enabled(log::Level::Debug))
        for (auto& s : stmts) logger.debug(s.sql);
    Client& client = local();
    try {
        co_return co_await client.execute(std::move(stmts), access);
    } catch (const Error& e) {
        client.reportFailure(e.what(), logger);
        throw;
    }
}

void Database::closeAll(std::chrono::milliseconds loopWait) {
    for (std::size_t i = 0; i < clients_.size(); ++i) {
        if (!clients_[i]) continue;
        auto& ctx = loops_.loop(i);
        if (ctx.stopped()) {
            clients_[i]->close();
            continue;
        }
        // The handler owns its share of the promise: a loop that is stuck past the wait runs it later, when
        // this call has long returned.
        auto done = std::make_shared<std::promise<void>>();
        auto fut = done->get_future();
        Client* c = clients_[i].get();
        asio::post(ctx, [c, done] {
            c->close();
            done->set_value();
        });
        fut.wait_for(loopWait);
    }
}

}  // namespace fw::pg
