#pragma once
// Process settings: environment variables and ".env" files.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::env {

std::optional<std::string> get(const char* name);

// Loads KEY=VALUE lines from a file into the process environment without replacing variables that are
// already set. Blank lines and lines whose first non-blank character is '#' are skipped; the line is split
// at the first '='; a value wrapped in double quotes loses them; anything else is taken literally.
// A missing file is skipped. Returns false only when the file exists but cannot be read.
bool loadDotEnv(const std::string& path);

// Parses "KEY=VALUE" lines as loadDotEnv does (for tests).
std::vector<std::pair<std::string, std::string>> parseDotEnv(std::string_view text);

// The port setting: ^[+-]?[0-9]+$ within int64, else the default.
std::int64_t portSetting(const std::optional<std::string>& text, std::int64_t dflt);

// A count setting (threads, loops, a work factor): ^[0-9]+$ with a value in [min, max]; anything else (unset,
// empty, blanks, a sign, out of range) gives the default.
std::int64_t countSetting(const std::optional<std::string>& text, std::int64_t min, std::int64_t max,
                          std::int64_t dflt);

// EVENT_LOOP_THREADS, the number of event loops: a count setting of 1..1024, else 0 for one loop per core
// available.
std::size_t eventLoopThreads(const std::optional<std::string>& text);

}  // namespace fw::env
