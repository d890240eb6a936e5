#pragma once
// Console logging with the service's seven levels. spdlog has no "notice", so the level check is ours and
// spdlog only formats and writes the line.

#include <optional>
#include <string>
#include <string_view>

namespace fw::log {

enum class Level { Trace = 0, Debug, Info, Notice, Warning, Error, Critical };

std::optional<Level> parseLevel(std::string_view name);  // "trace" ... "critical", case-insensitive
std::string_view levelName(Level l);                      // "TRACE" ... "CRITICAL"

class Logger {
public:
    explicit Logger(Level level = Level::Info) : level_(level) {}
    Level level() const { return level_; }
    void setLevel(Level l) { level_ = l; }
    bool enabled(Level l) const { return l >= level_; }
    void log(Level l, std::string_view msg) const;
    void trace(std::string_view m) const { log(Level::Trace, m); }
    void debug(std::string_view m) const { log(Level::Debug, m); }
    void info(std::string_view m) const { log(Level::Info, m); }
    void notice(std::string_view m) const { log(Level::Notice, m); }
    void warning(std::string_view m) const { log(Level::Warning, m); }
    void error(std::string_view m) const { log(Level::Error, m); }
    void critical(std::string_view m) const { log(Level::Critical, m); }

private:
    Level level_;
};

// The logger of requests (level chosen at start) and the application's own logger (start-up, migrations).
Logger& requestLogger();
Logger& appLogger();

// Sets up the console sink; called once at start before any logging.
void setup(Level requestLevel);

// Diverts every line that passes its logger's level check to `hook` instead of the console; nullptr restores
// the console. For tests that check what was logged; the hook is called from whichever thread logs.
using LineHook = void (*)(Level, std::string_view);
void setLineHook(LineHook hook);

}  // namespace fw::log
