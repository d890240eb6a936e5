// The front of the database client: one client per event loop, each used only from its own loop's thread.

#include "Framework/Db/Pg.hpp"

#include "Framework/Db/Client.hpp"

#include <boost/asio/post.hpp>

#include <cstdlib>
#include <functional>
#include <future>

extern char** environ;

namespace fw::pg {

namespace asio = boost::asio;
using asio::awaitable;

namespace {
Database* gDefault = nullptr;

// Closing a client queues completions on its loop that still look at it (a read loop learning that its
// connection is gone), so a client whose loop still runs is freed there, behind them. `then` runs after.
void freeBehindItsCompletions(asio::io_context& ctx, std::shared_ptr<Client> client, std::function<void()> then) {
    asio::post(ctx, [client = std::move(client), &ctx, then = std::move(then)]() mutable {
        asio::post(ctx, [client = std::move(client), then = std::move(then)]() mutable {
            client.reset();
            if (then) then();
        });
    });
}

// A batch on the client: logs the statements at debug and a failure through the loop's report.
awaitable<std::vector<Result>> runOn(Client& client, std::vector<Statement> stmts, const log::Logger& logger,
                                     Access access) {
    if (logger.enabled(log::Level::Debug))
        for (auto& s : stmts) logger.debug(s.sql);
    try {
        co_return co_await client.execute(std::move(stmts), access);
    } catch (const Error& e) {
        client.reportFailure(e.what(), logger);
        throw;
    }
}
}  // namespace

Database* defaultDatabase() { return gDefault; }
void setDefaultDatabase(Database* db) { gDefault = db; }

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
    // A stopped loop runs nothing more: its client goes with the vector.
    for (std::size_t i = 0; i < clients_.size(); ++i) {
        auto& ctx = loops_.loop(i);
        if (!clients_[i] || ctx.stopped()) continue;
        auto gone = std::make_shared<std::promise<void>>();
        auto fut = gone->get_future();
        freeBehindItsCompletions(ctx, std::shared_ptr<Client>(clients_[i].release()), [gone] { gone->set_value(); });
        // A loop that does not get there in time is stuck; its client is left to it rather than freed
        // under its feet.
        fut.wait_for(kLoopWait);
    }
}

std::unique_ptr<Session> Database::openSession() {
    int i = EventLoopGroup::currentIndex();
    if (i < 0 || static_cast<std::size_t>(i) >= clients_.size())
        throw Error("database used outside the event loops");
    return std::unique_ptr<Session>(new Session(loops_.loop(static_cast<std::size_t>(i)), settings_));
}

Session::Session(asio::io_context& loop, const Settings& settings)
    : loop_(loop), client_(std::make_shared<Client>(loop, settings, Client::Kind::Session)) {}

// A handler that never runs (the loop stopped first) frees the client when the loop goes.
Session::~Session() {
    client_->close();
    freeBehindItsCompletions(loop_, std::move(client_), nullptr);
}

awaitable<std::vector<Result>> Session::execute(std::vector<Statement> stmts, const log::Logger& logger) {
    return runOn(*client_, std::move(stmts), logger, Access::ReadWrite);
}

int Session::backendPid() const { return client_->backendPid(); }

bool Session::ended() const { return client_->spent(); }

Client& Database::local() {
    int i = EventLoopGroup::currentIndex();
    if (i < 0 || static_cast<std::size_t>(i) >= clients_.size())
        throw Error("database used outside the event loops");
    return *clients_[static_cast<std::size_t>(i)];
}

awaitable<std::vector<Result>> Database::execute(std::vector<Statement> stmts, const log::Logger& logger,
                                                 Access access) {
    // Handed on rather than awaited: a coroutine frame of its own per batch would cost every request.
    return runOn(local(), std::move(stmts), logger, access);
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
