#pragma once
// The application object: the event-loop group, the router, the database, the migration list, the server
// settings and the password-hashing pool, created once per process and shut down once.

#include "Framework/Core/Log.hpp"
#include "Framework/Core/Loops.hpp"
#include "Framework/Http/Router.hpp"
#include "Framework/Http/Server.hpp"
#include "Framework/Orm/Migration.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fw {
namespace pg {
struct Settings;
class Database;
}  // namespace pg
namespace crypto {
class PasswordHasher;
}

class Application {
public:
    Application(std::string environment, std::size_t loopCount);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The one application of the process (set by the constructor).
    static Application& current();

    const std::string& environment() const { return environment_; }
    EventLoopGroup& loops() { return *loops_; }
    http::Router& router() { return router_; }
    http::ServerConfig& server() { return serverConfig_; }
    log::Logger& logger() { return log::appLogger(); }

    void registerDatabase(const pg::Settings& settings);
    pg::Database& database();

    std::vector<orm::Migration>& migrations() { return migrations_; }

    // Password hashing off the event loops: `threads` workers, at most `capacity` jobs waiting for them.
    // bcrypt() throws until setBcrypt() has made the pool (configure does, before any request).
    crypto::PasswordHasher& bcrypt();
    int bcryptCost() const { return bcryptCost_; }
    void setBcrypt(std::size_t threads, std::size_t capacity, int cost);

    void shutdown();

private:
    std::string environment_;
    std::unique_ptr<EventLoopGroup> loops_;
    http::Router router_;
    http::ServerConfig serverConfig_;
    std::unique_ptr<pg::Database> db_;
    std::vector<orm::Migration> migrations_;
    std::unique_ptr<crypto::PasswordHasher> bcrypt_;
    int bcryptCost_ = 12;
};

}  // namespace fw
