/*
 * Turns text from the environment and .env files into settings, with numeric values falling back
 * to a default when they don't parse. loadDotEnv puts parseDotEnv's pairs into the process
 * environment, so it has to run before get for values from the file to be seen. The numeric
 * helpers take the optional that get returns.
 */
#include "Framework/Core/Env.hpp"

#include "Framework/Core/Text.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fw::env {

std::optional<std::string> get(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::vector<std::pair<std::string, std::string>> parseDotEnv(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // With "A=1\n" the first pass leaves pos at 4, equal to the size, so one more pass sees an
        // empty line and breaks.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '#') {
            if (end == text.size()) break;
            continue;
        }
        std::size_t eq = line.find('=');
        if (eq != std::string_view::npos) {
            std::string_view key = line.substr(0, eq);
            std::string_view value = line.substr(eq + 1);
            // Keys are trimmed; values are taken as they stand apart from surrounding double quotes.
            while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.remove_prefix(1);
            while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
            // The size check keeps a lone quote from counting as both ends; only one pair is
            // removed.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            if (!key.empty()) out.emplace_back(std::string(key), std::string(value));
        }
        if (end == text.size()) break;
    }
    return out;
}

bool loadDotEnv(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return true;
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    // Overwrite is 0, so a variable already set wins, and for a key repeated in the file the first
    // line wins.
    for (auto& [k, v] : parseDotEnv(ss.str())) ::setenv(k.c_str(), v.c_str(), 0);
    return true;
}

std::int64_t portSetting(const std::optional<std::string>& text, std::int64_t dflt) {
    if (!text) return dflt;
    auto v = fw::text::parseInt64(*text);
    return v ? *v : dflt;
}

std::int64_t countSetting(const std::optional<std::string>& text, std::int64_t min, std::int64_t max,
                          std::int64_t dflt) {
    // The parser also takes a sign, as portSetting allows, so the first character is checked here:
    // "+8" gives dflt.
    if (!text || text->empty() || (*text)[0] < '0' || (*text)[0] > '9') return dflt;
    auto v = fw::text::parseInt64(*text);
    return v && *v >= min && *v <= max ? *v : dflt;
}

std::size_t eventLoopThreads(const std::optional<std::string>& text) {
    return static_cast<std::size_t>(countSetting(text, 1, 1024, 0));
}

}  // namespace fw::env
