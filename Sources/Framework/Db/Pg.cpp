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
}
Database* defaultDatabase() { return gDefault; }
void setDefaultDatabase(Database* db) { gDefault = db; }


class Client {
public:
    Client(asio::io_context& loop, const Settings& s)
        : loop_(loop), settings_(s), sock_(loop), timer_(loop), tcp_(s.host.empty() || s.host.front() != '/') {}
    ~Client() { closeConnection(); }

    awaitable<std::vector<Result>> execute(std::vector<Statement> stmts) {
        auto batch = std::make_shared<Batch>();
        batch->stmts = std::move(stmts);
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
    }

private:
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

    awaitable<void> connect(std::uint64_t gen) {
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
                // Resolve without blocking the loop (libpq would call getaddrinfo synchronously).
                asio::ip::tcp::resolver resolver(loop_);
                auto results = co_await resolver.async_resolve(settings_.host, portText(settings_.port),
                                                               asio::use_awaitable);
                if (results.empty()) throw Error("could not resolve host \"" + settings_.host + "\"");
                // Prefer IPv4 for "localhost" style names that resolve to both.
                for (auto& r : results)
                    if (r.endpoint().address().is_v4()) {
                        hostaddr = r.endpoint().address().to_string();
                        break;
                    }
                if (hostaddr.empty()) hostaddr = results.begin()->endpoint().address().to_string();
            }
            std::string port = portText(settings_.port);
            std::vector<const char*> keys, vals;
            auto kv = [&](const char* k, const std::string& v) {
                keys.push_back(k);
                vals.push_back(v.c_str());
            };
            std::string pw = settings_.password.value_or("");
            const std::string disable = "disable", devnull = "/dev/null", utf8 = "UTF8",
                              app = "halvorn-mobile-services", zero = "0";
            kv("host", settings_.host);
            if (!hostaddr.empty()) kv("hostaddr", hostaddr);
            kv("port", port);
            kv("user", settings_.user);
            if (settings_.password) kv("password", pw);
            kv("dbname", settings_.database);
            kv("sslmode", disable);
            kv("gssencmode", disable);
            kv("passfile", devnull);
            kv("client_encoding", utf8);
            kv("application_name", app);
            kv("connect_timeout", zero);
            keys.push_back(nullptr);
            vals.push_back(nullptr);
            conn_ = PQconnectStartParams(keys.data(), vals.data(), 0);
            if (!conn_) throw Error("could not connect to the database: out of memory");
            if (PQstatus(conn_) == CONNECTION_BAD) throw Error(errorText());
            PQsetnonblocking(conn_, 1);
            // Server notices ("already exists, skipping") are not failures; keep them off the console.
            PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);

            auto deadline = std::chrono::steady_clock::now() + settings_.connectWait;
            PostgresPollingStatusType st = PGRES_POLLING_WRITING;
            while (true) {
                if (st == PGRES_POLLING_OK) break;
                if (st == PGRES_POLLING_FAILED) throw Error(errorText());
                rewrapSocket();
                if (std::chrono::steady_clock::now() >= deadline)
                    throw Error("timed out waiting for a database connection");
                co_await waitSocket(st == PGRES_POLLING_READING, deadline);
                if (gen != generation_) co_return;
                st = PQconnectPoll(conn_);
            }
            if (PQenterPipelineMode(conn_) != 1) throw Error(errorText());
            rewrapSocket();
        } catch (const std::exception& e) {
            failure = e.what();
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
        std::string m = conn_ ? PQerrorMessage(conn_) : "could not connect to the database";
        while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
        return m.empty() ? "database connection failed" : m;
    }

    // A batch for the server: it goes out with the next write (see flush).
    void send(const std::shared_ptr<Batch>& b) {
        unsent_.push_back(b);
        scheduleFlush();
    }

    // Queues one batch's statements and its sync point in libpq's output buffer; false when libpq refuses
    // (the connection is unusable).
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
        return PQpipelineSync(conn_) != 0;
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
        // libpq writes each sync point out at once; the cork makes those writes one transmission.
        bool cork = unsent_.size() > 1 && tcp_;
        if (cork) setCork(true);
        while (!unsent_.empty()) {
            auto b = std::move(unsent_.front());
            unsent_.pop_front();
            if (!queue(*b)) {
                std::string why = errorText();
                broken(why);
                complete(b, std::make_exception_ptr(Error(why)));
                return;
            }
            inFlight_.push_back(std::move(b));
        }
        if (cork) setCork(false);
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
                broken("database connection lost");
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
                broken("database connection lost");
                co_return;
            }
            if (!PQconsumeInput(conn_)) {
                broken(errorText());
                co_return;
            }
            drainResults();
            if (gen != generation_) co_return;
            if (PQstatus(conn_) == CONNECTION_BAD) {
                broken(errorText());
                co_return;
            }
        }
    }

    void drainResults() {
        while (!inFlight_.empty() && !PQisBusy(conn_)) {
            auto& b = inFlight_.front();
            PGresult* raw = PQgetResult(conn_);
            if (b->nextCommand < b->commands.size()) {
                auto& cmd = b->commands[b->nextCommand];
                if (!raw) {
                    // End of this command's results.
                    b->nextCommand++;
                    b->commandHadResult = false;
                    continue;
                }
                Result res(raw);
                auto st = PQresultStatus(raw);
                if (st == PGRES_FATAL_ERROR) {
                    if (!b->error) {
                        const char* state = PQresultErrorField(raw, PG_DIAG_SQLSTATE);
                        std::string msg = PQresultErrorMessage(raw);
                        while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
                        b->error = std::make_exception_ptr(Error(msg, state ? state : ""));
                    }
                } else if (st == PGRES_PIPELINE_ABORTED) {
                    if (!b->error) b->error = std::make_exception_ptr(Error("statement skipped after an earlier error"));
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
            auto done = b;
            inFlight_.pop_front();
            complete(done, done->error);
        }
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
        boost::system::error_code ec;
        timer_.cancel();
        if (sock_.is_open()) sock_.close(ec);
        wrappedFd_ = -1;
        if (conn_) {
            PQfinish(conn_);
            conn_ = nullptr;
        }
        prepared_.clear();
        if (state_ != State::Connecting) state_ = State::Closed;
    }

    asio::io_context& loop_;
    const Settings& settings_;
    PGconn* conn_ = nullptr;
    asio::posix::stream_descriptor sock_;
    asio::steady_timer timer_;
    int wrappedFd_ = -1;
    bool tcp_;
    State state_ = State::Closed;
    std::uint64_t generation_ = 0;
    bool flushing_ = false;
    bool flushScheduled_ = false;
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

Database::~Database() { closeAll(); }

Client& Database::local() {
    int i = EventLoopGroup::currentIndex();
    if (i < 0 || static_cast<std::size_t>(i) >= clients_.size())
        throw Error("database used outside the event loops");
    return *clients_[static_cast<std::size_t>(i)];
}

awaitable<std::vector<Result>> Database::execute(std::vector<Statement> stmts, const log::Logger& logger) {
    if (logger.enabled(log::Level::Debug))
        for (auto& s : stmts) logger.debug(s.sql);
    co_return co_await local().execute(std::move(stmts));
}

void Database::closeAll() {
    for (std::size_t i = 0; i < clients_.size(); ++i) {
        if (!clients_[i]) continue;
        auto& ctx = loops_.loop(i);
        if (ctx.stopped()) {
            clients_[i]->close();
            continue;
        }
        std::promise<void> done;
        auto fut = done.get_future();
        Client* c = clients_[i].get();
        asio::post(ctx, [c, &done] {
            c->close();
            done.set_value();
        });
        if (fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready) continue;
    }
}

}  // namespace fw::pg
