// The process entry: run environment, logging, the application object, configure, then the command.

#include "App/configure.hpp"
#include "Framework/Application/Application.hpp"
#include "Framework/Core/Env.hpp"
#include "Framework/Core/Text.hpp"
#include "Framework/Db/Pg.hpp"
#include "Framework/Http/Middleware.hpp"
#include "Framework/Http/Server.hpp"
#include "Framework/Orm/Migrator.hpp"

#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <malloc.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace {

struct CommandLine {
    std::optional<std::string> env;
    std::optional<std::string> log;
    bool autoMigrate = false;
    bool autoRevert = false;
    std::string command = "serve";
    std::optional<std::string> hostname;
    std::optional<std::string> port;
    std::optional<std::string> bind;
    std::optional<std::string> unixSocket;
    bool revert = false;
};

std::string canonicalEnvironment(std::string name) {
    if (name == "prod") return "production";
    if (name == "dev") return "development";
    if (name == "test") return "testing";
    return name;
}

// Every integer on the command line: strict decimal with an optional sign, the rule of DATABASE_PORT.
std::optional<std::int64_t> integerArgument(std::string_view text) { return fw::text::parseInt64(text); }

// "host:port", split at the last colon so that the host part may hold colons of its own.
std::optional<std::pair<std::string, std::int64_t>> hostAndPort(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto port = integerArgument(text.substr(colon + 1));
    if (!port) return std::nullopt;
    return std::make_pair(std::string(text.substr(0, colon)), *port);
}

// The serve command's options. They are given to the command and to the application itself, since serve is
// what runs when no command word is given.
std::vector<CLI::Option*> addServeOptions(CLI::App& app, CommandLine& cl) {
    static const CLI::Validator integer(
        [](std::string& s) { return integerArgument(s) ? std::string() : "expects an integer, got " + s; }, "");
    static const CLI::Validator hostPort(
        [](std::string& s) { return hostAndPort(s) ? std::string() : "expects host:port, got " + s; }, "");
    return {
        app.add_option("--hostname,-H", cl.hostname, "Host name or address to bind")->type_name("HOST"),
        app.add_option("--port,-p", cl.port, "Port to bind")->check(integer)->type_name("PORT"),
        app.add_option("--bind,-b", cl.bind, "host:port to bind")->check(hostPort)->type_name("HOST:PORT"),
        app.add_option("--unix-socket", cl.unixSocket, "Unix socket path to bind")->type_name("PATH"),
    };
}

// Runs a coroutine on the first loop and waits for it from the calling (main) thread.
template <class T>
T runOnLoop(fw::Application& app, boost::asio::awaitable<T> task) {
    auto fut = boost::asio::co_spawn(app.loops().loop(0), std::move(task), boost::asio::use_future);
    return fut.get();
}

bool confirm(const std::string& question) {
    std::cout << question << "\ny/n> " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        std::cout << "\n";
        return false;
    }
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}

void printRoutes(const fw::http::Router& router) {
    std::size_t w1 = 0, w2 = 0;
    for (auto& r : router.routes()) {
        w1 = std::max(w1, fw::http::methodName(r.method).size());
        w2 = std::max(w2, r.pattern.size());
    }
    std::string sep = "+" + std::string(w1 + 2, '-') + "+" + std::string(w2 + 2, '-') + "+";
    std::cout << sep << "\n";
    for (auto& r : router.routes()) {
        std::string m(fw::http::methodName(r.method));
        std::cout << "| " << m << std::string(w1 - m.size(), ' ') << " | " << r.pattern
                  << std::string(w2 - r.pattern.size(), ' ') << " |\n"
                  << sep << "\n";
    }
    std::cout << std::flush;
}

int serve(fw::Application& app, const CommandLine& cl) {
    auto& cfg = app.server();
    // The command line was checked while it was parsed, so both parse here.
    if (cl.bind) std::tie(cfg.host, cfg.port) = hostAndPort(*cl.bind).value();
    if (cl.hostname) cfg.host = *cl.hostname;
    if (cl.port) cfg.port = integerArgument(*cl.port).value();
    if (cl.unixSocket) cfg.unixSocket = *cl.unixSocket;
    fw::http::Server server(app.loops(), fw::http::makeChain(app.router()));
    server.start(cfg);
    app.logger().notice("Server starting on " + server.address());
    server.waitForStopSignal();
    server.shutdown();
    return 0;
}

// Lists what the migrate command would apply (or, with --revert, take back), asks, and does it.
int migrate(fw::Application& app, const CommandLine& cl) {
    fw::orm::Migrator migrator(app.database(), app.migrations());
    const bool revert = cl.revert;
    auto names = runOnLoop(app, revert ? migrator.lastBatch() : migrator.pending());
    if (names.empty()) {
        std::cout << (revert ? "No migrations to revert." : "No new migrations.") << std::endl;
        return 0;
    }
    std::cout << "The following migration(s) will be " << (revert ? "reverted" : "prepared") << ":\n";
    for (auto& n : names) std::cout << (revert ? "- " : "+ ") << n << " on psql\n";
    if (!confirm("Would you like to continue?")) {
        std::cout << "Migration cancelled" << std::endl;
        return 0;
    }
    runOnLoop(app, revert ? migrator.revertLastBatch() : migrator.migrate());
    std::cout << "Migration successful" << std::endl;
    return 0;
}

}  // namespace

struct Entrypoint {
    static int main(int argc, char** argv);
};

int Entrypoint::main(int argc, char** argv) {
    CommandLine cl;
    CLI::App cli{"Halvorn Mobile Services"};
    cli.set_help_flag("--help,-h", "Show this help");
    cli.fallthrough();
    cli.add_option("--env,-e", cl.env, "Run environment (default: APP_ENV, else development)");
    cli.add_option("--log", cl.log, "Log level: trace, debug, info, notice, warning, error, critical");
    cli.add_flag("--auto-migrate", cl.autoMigrate, "Apply every pending migration at boot");
    cli.add_flag("--auto-revert", cl.autoRevert, "Revert every applied migration at boot");
    const auto defaultServeOptions = addServeOptions(cli, cl);
    auto* serveCmd = cli.add_subcommand("serve", "Serve HTTP (the default command)");
    addServeOptions(*serveCmd, cl);
    auto* routesCmd = cli.add_subcommand("routes", "Print the route table");
    auto* migrateCmd = cli.add_subcommand("migrate", "Apply pending migrations after confirmation");
    migrateCmd->add_flag("--revert", cl.revert, "Revert the last batch instead");
    cli.require_subcommand(0, 1);
    try {
        cli.parse(argc, argv);
        if (routesCmd->parsed()) cl.command = "routes";
        if (migrateCmd->parsed()) cl.command = "migrate";
        // Another command's options fall through to the application, which knows serve's: they are still
        // not that command's.
        if (cl.command != "serve") {
            std::vector<std::string> misplaced;
            for (const CLI::Option* o : defaultServeOptions)
                for (const auto& value : o->results()) misplaced.push_back(o->get_name() + " " + value);
            if (!misplaced.empty()) throw CLI::ExtrasError(misplaced);
        }
    } catch (const CLI::ParseError& e) {
        return cli.exit(e);
    }

    // 1. Run environment and 2. logging, both before any .env file is read.
    std::string environment = canonicalEnvironment(cl.env ? *cl.env : fw::env::get("APP_ENV").value_or("development"));
    std::optional<std::string> levelName = cl.log ? cl.log : fw::env::get("LOG_LEVEL");
    fw::log::Level level = environment == "production" ? fw::log::Level::Notice : fw::log::Level::Info;
    if (levelName) {
        auto parsed = fw::log::parseLevel(*levelName);
        if (!parsed) {
            std::cerr << "Unknown log level \"" << *levelName
                      << "\"; expected one of trace, debug, info, notice, warning, error, critical" << std::endl;
            return 1;
        }
        level = *parsed;
    }
    fw::log::setup(level);

    // 3. The application object; the .env files of the working directory fill what the environment lacks.
    fw::env::loadDotEnv(".env." + environment);
    fw::env::loadDotEnv(".env");
    fw::Application app(environment, fw::env::eventLoopThreads(fw::env::get("EVENT_LOOP_THREADS")));

    // 4./5. configure; a failure is reported and ends the process before anything listens.
    try {
        runOnLoop(app, configure(app));
    } catch (const std::exception& e) {
        app.logger().error(std::string("Entrypoint.main: ") + e.what());
        app.shutdown();
        std::cerr << "Error: " << e.what() << std::endl;
        return 1;
    }

    // 6. The command, after the boot flags.
    int status = 0;
    try {
        fw::orm::Migrator migrator(app.database(), app.migrations());
        if (cl.autoRevert) runOnLoop(app, migrator.revertAll());
        if (cl.autoMigrate) runOnLoop(app, migrator.migrate());
        if (cl.command == "routes") {
            printRoutes(app.router());
        } else if (cl.command == "migrate") {
            status = migrate(app, cl);
        } else {
            status = serve(app, cl);
        }
    } catch (const std::exception& e) {
        app.shutdown();
        std::cerr << "Error: " << e.what() << std::endl;
        return 1;
    }
    // 7. Shut down.
    app.shutdown();
    return status;
}

int main(int argc, char** argv) {
    // Answers of a few hundred kilobytes (pages of records with their relations) would each get fresh pages
    // from the kernel: glibc maps blocks above its threshold on their own and unmaps them on free, and
    // trims the free top of its heaps. Those pages are kept for the next answer instead.
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    return Entrypoint::main(argc, argv);
}
