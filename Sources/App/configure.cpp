/*
 * Turns environment variables and built-in defaults into a ready application, in an order that
 * later steps rely on. The database settings are registered and the migration list is stored
 * first, because the Migrator is made from both. The schema is then brought up to date, and the
 * routes are added only when that has succeeded. An exception from any step leaves the coroutine,
 * and the entrypoint then reports it and exits with status 1 without running a command.
 */
#include "App/configure.hpp"

#include "App/Controllers/GlobalFunctions/EncryptionController/CustomCrypto.hpp"
#include "App/migrations.hpp"
#include "App/routes.hpp"
#include "Framework/Core/Env.hpp"
#include "Framework/Db/Pg.hpp"
#include "Framework/Rest/KeyToken.hpp"
#include "Framework/Orm/Migrator.hpp"

#include <algorithm>
#include <cstdint>

namespace {
// The default stands in only when the lookup yields no value at all; a value that is present is
// returned as it is, even if it is an empty string.
std::string setting(const char* name, const char* dflt) {
    auto v = fw::env::get(name);
    return v ? *v : std::string(dflt);
}
}  // namespace

boost::asio::awaitable<void> configure(fw::Application& app) {
    // The HTTP server listens on 127.0.0.1:3003 unless the serve command's options say otherwise.
    app.server().host = "127.0.0.1";
    app.server().port = 3003;

    fw::pg::Settings db;
    db.host = setting("DATABASE_HOST", "localhost");
    db.port = fw::env::portSetting(fw::env::get("DATABASE_PORT"), 5432);
    db.user = setting("DATABASE_USERNAME", "trelbin");
    // No default here, unlike the other settings: an unset variable is handed on as an absent
    // password, not as an empty one.
    db.password = fw::env::get("DATABASE_PASSWORD");
    db.database = setting("DATABASE_NAME", "qz");
    app.registerDatabase(db);

    // The integer division gives 0 on a single core, so the result is raised to 1; 8 cores give 4
    // threads. This leaves about half the cores to other work while passwords are hashed.
    auto halfTheCores = static_cast<std::int64_t>(std::max<std::size_t>(1, fw::EventLoopGroup::availableCores() / 2));
    auto bcryptThreads = fw::env::countSetting(fw::env::get("BCRYPT_THREADS"), 1, 4096, halfTheCores);
    // Bcrypt's cost is an exponent: 12 means 2^12 = 4,096 rounds, and each step up doubles the
    // time one hash takes. The algorithm itself defines costs from 4 to 31.
    auto bcryptCost = fw::env::countSetting(fw::env::get("BCRYPT_COST"), 4, 31, 12);
    // Up to 5,120 hashes wait for a thread; beyond that a login answers 401 and a user save 500 at once.
    app.setBcrypt(static_cast<std::size_t>(bcryptThreads), 5120, static_cast<int>(bcryptCost));

    // Only the function's address is handed over; no token is opened at this point.
    fw::rest::setTokenOpener(&CustomCrypto::DecryptString);

    // Must come before the Migrator below, which is given this list. The entrypoint makes further
    // Migrators from the same stored list for its boot flags and its migrate command.
    app.migrations() = migrationList();
    app.logger().setLevel(fw::log::Level::Debug);

    fw::orm::Migrator migrator(app.database(), app.migrations());
    // Waits until the migrations are done, so the tables are in place before a server can start.
    // If it throws, routes() is not reached.
    co_await migrator.migrate();

    routes(app);
}
