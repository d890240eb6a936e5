#pragma once
// What the fuzz targets share: a property check that stops the run with the input that broke it, and small
// reference rules written apart from the code they check.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// A property that must hold for every input; libFuzzer keeps the input that breaks it as a crash artifact.
#define FUZZ_CHECK(cond, what)                                                                 \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            std::fprintf(stderr, "property broken at %s:%d: %s\n", __FILE__, __LINE__, what); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

namespace fuzzref {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Well-formed UTF-8 by decoding each code point and asking for its shortest form, no surrogate and nothing
// above U+10FFFF (Unicode 15, section 3.9).
inline bool isUtf8(std::string_view s) {
    static constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    for (std::size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            len = 2, cp = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            len = 3, cp = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            len = 4, cp = lead & 0x07u;
        } else {
            return false;
        }
        if (s.size() - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        if (cp < kShortest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// RFC 4648 section 4 without line breaks: whole groups of four letters of the standard alphabet, "=" only
// as the one or two fill letters at the very end.
inline bool isStrictBase64(std::string_view t) {
    if (t.size() % 4 != 0) return false;
    std::size_t fill = 0;
    while (fill < 2 && fill < t.size() && t[t.size() - 1 - fill] == '=') ++fill;
    for (std::size_t i = 0; i + fill < t.size(); ++i) {
        const char c = t[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '+' || c == '/';
        if (!letter) return false;
    }
    return true;
}

}  // namespace fuzzref
