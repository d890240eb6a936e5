/*
 * Filters lines by level and sends those that pass either to an installed hook or to a shared
 * spdlog logger on stdout. The request and application loggers hold separate thresholds but share
 * that output. setup creates the output once and can be called again to change the request
 * threshold.
 */
#include "Framework/Core/Log.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cctype>
#include <memory>

namespace fw::log {

namespace {
std::shared_ptr<spdlog::logger>& sink() {
    static std::shared_ptr<spdlog::logger> s;
    return s;
}
Logger gRequest{Level::Info};
Logger gApp{Level::Debug};
std::atomic<LineHook> gHook{nullptr};
}  // namespace

std::optional<Level> parseLevel(std::string_view name) {
    std::string n;
    for (char c : name) n.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (n == "trace") return Level::Trace;
    if (n == "debug") return Level::Debug;
    if (n == "info") return Level::Info;
    if (n == "notice") return Level::Notice;
    if (n == "warning") return Level::Warning;
    if (n == "error") return Level::Error;
    if (n == "critical") return Level::Critical;
    return std::nullopt;
}

std::string_view levelName(Level l) {
    switch (l) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Notice: return "NOTICE";
        case Level::Warning: return "WARNING";
        case Level::Error: return "ERROR";
        case Level::Critical: return "CRITICAL";
    }
    return "INFO";
}

void setup(Level requestLevel) {
    auto& s = sink();
    if (!s) {
        s = std::make_shared<spdlog::logger>("halvorn", std::make_shared<spdlog::sinks::stdout_sink_mt>());
        s->set_pattern("%v");
        s->set_level(spdlog::level::trace);
        s->flush_on(spdlog::level::trace);
    }
    gRequest.setLevel(requestLevel);
}

void Logger::log(Level l, std::string_view msg) const {
    if (!enabled(l)) return;
    // A hook replaces stdout while it is set; this acquire load pairs with the release store in
    // setLineHook.
    if (LineHook hook = gHook.load(std::memory_order_acquire)) {
        hook(l, msg);
        return;
    }
    auto& s = sink();
    // Passing the current level back creates the output without changing the request threshold.
    if (!s) setup(gRequest.level());
    // The level was already checked above, so every line goes out as spdlog info and the printed
    // name carries the real level, as in "[ ERROR ] text".
    s->info("[ {} ] {}", levelName(l), msg);
}

void setLineHook(LineHook hook) { gHook.store(hook, std::memory_order_release); }

Logger& requestLogger() { return gRequest; }
Logger& appLogger() { return gApp; }

}  // namespace fw::log
