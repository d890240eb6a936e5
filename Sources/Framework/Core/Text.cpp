#include "Framework/Core/Text.hpp"

#include <openssl/evp.h>

#include <climits>
#include <cstdint>

namespace fw::text {

namespace {
// Value of a standard base64 letter, or -1.
constexpr int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The same as a table: key tokens in every request path are decoded with it.
struct Base64Table {
    std::int8_t value[256];
    constexpr Base64Table() : value() {
        for (int c = 0; c < 256; ++c) value[c] = static_cast<std::int8_t>(base64Value(static_cast<unsigned char>(c)));
    }
};
constexpr Base64Table kBase64;

}  // namespace

bool isValidUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int len;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;       // no overlong forms
            else if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;       // no overlong forms
            else if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;
        }
        if (end - p < len) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (int k = 2; k < len; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
        }
        p += len;
    }
    return true;
}

namespace {
// Writes the three bytes of one group of letter values; false when one of them is no letter.
inline bool putGroup(int a, int b, int c, int d, unsigned char* o) {
    if ((a | b | c | d) < 0) return false;
    const std::uint32_t group =
        (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
    o[0] = static_cast<unsigned char>(group >> 16);
    o[1] = static_cast<unsigned char>(group >> 8);
    o[2] = static_cast<unsigned char>(group);
    return true;
}
}  // namespace

bool decodeBase64(std::string_view text, std::string& out) {
    out.clear();
    if (text.size() % 4 != 0) return false;
    if (text.empty()) return true;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t groups = text.size() / 4;
    out.resize(groups * 3);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    const auto* v = kBase64.value;
    // Every group but the last has four letters; the last may end in one or two "=" in place of letters.
    for (std::size_t g = 0; g + 1 < groups; ++g, in += 4, o += 3)
        if (!putGroup(v[in[0]], v[in[1]], v[in[2]], v[in[3]], o)) {
            out.clear();
            return false;
        }
    const int fill = in[3] != '=' ? 0 : in[2] == '=' ? 2 : 1;
    if (!putGroup(v[in[0]], v[in[1]], fill == 2 ? 0 : v[in[2]], fill >= 1 ? 0 : v[in[3]], o)) {
        out.clear();
        return false;
    }
    out.resize(out.size() - static_cast<std::size_t>(fill));
    return true;
}

void encodeBase64(std::string& out, std::string_view bytes) {
    std::size_t at = out.size();
    out.resize(at + 4 * ((bytes.size() + 2) / 3) + 1);  // EVP_EncodeBlock ends with a NUL
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(at + static_cast<std::size_t>(n));
}

std::optional<std::int64_t> parseInt64(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::size_t i = 0;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        i = 1;
    }
    if (i == s.size()) return std::nullopt;
    unsigned __int128 v = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > (static_cast<unsigned __int128>(1) << 63)) return std::nullopt;
    }
    if (!neg && v > static_cast<unsigned __int128>(INT64_MAX)) return std::nullopt;
    if (neg) return static_cast<std::int64_t>(-static_cast<__int128>(v));
    return static_cast<std::int64_t>(v);
}

}  // namespace fw::text
