// The .env line parser against the rules it documents, written out again line by line.

#include "Framework/Core/Env.hpp"
#include "Fuzz/FuzzCheck.hpp"

#include <string>
#include <utility>
#include <vector>

namespace {

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Lines end at "\n" (a "\r" before it belongs to the line ending); a line that is blank or whose first
// non-blank character is "#" says nothing; otherwise it splits at its first "="; the key loses its blanks
// around it and must not be empty; a value wrapped in double quotes loses them, and is otherwise literal.
std::vector<std::pair<std::string, std::string>> reference(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const std::size_t nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    for (std::string_view line : lines) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view content = trimBlanks(line);
        if (content.empty() || content.front() == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trimBlanks(line.substr(0, eq));
        std::string_view value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (!key.empty()) out.emplace_back(key, value);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzzref::text(data, size);
    const auto parsed = fw::env::parseDotEnv(text);
    FUZZ_CHECK(parsed == reference(text), "parses otherwise than the rules say");
    for (const auto& [key, value] : parsed) {
        FUZZ_CHECK(key.find_first_of("=\n") == std::string::npos, "a key holds '=' or a line break");
        FUZZ_CHECK(value.find('\n') == std::string::npos, "a value spans lines");
    }
    return 0;
}
