#include "App/configure.hpp"

#include "App/Controllers/GlobalFunctions/EncryptionController/CustomCrypto.hpp"
#include "App/migrations.hpp"
#include "App/routes.hpp"
#include "Framework/Core/Env.hpp"
#include "Framework/Core/Text.hpp"
#include "Framework/Db/Pg.hpp"
#include "Framework/Rest/KeyToken.hpp"
#include "Framework/Orm/Migrator.hpp"

#include <cstdlib>

namespace {
std::string setting(const char* name, const char* dflt) {
    auto v = fw::env::get(name);
    return v ? *v : std::string(dflt);
}

std::size_t countSetting(const char* name, std::size_t dflt) {
    auto v = fw::env::get(name);
    if (!v) return dflt;
    auto n = fw::text::parseInt64(*v);
    if (!n || *n < 1 || *n > 4096) return dflt;
    return static_cast<std::size_t>(*n);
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
    db.password = fw::env::get("DATABASE_PASSWORD");
    db.database = setting("DATABASE_NAME", "qz");
    app.registerDatabase(db);

    std::size_t cores = fw::EventLoopGroup::availableCores();
    auto cost = fw::text::parseInt64(setting("BCRYPT_COST", "12"));
    int bcryptCost = (cost && *cost >= 4 && *cost <= 31) ? static_cast<int>(*cost) : 12;
    app.setBcrypt(countSetting("BCRYPT_THREADS", std::max<std::size_t>(1, cores / 2)), 4096, bcryptCost);

    fw::rest::setTokenOpener(&CustomCrypto::DecryptString);

    app.migrations() = migrationList();
    app.logger().setLevel(fw::log::Level::Debug);

    fw::orm::Migrator migrator(app.database(), app.migrations());
    co_await migrator.migrate();

    routes(app);
}
