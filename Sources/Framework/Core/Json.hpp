#pragma once
// A small streaming JSON writer that appends straight into a response buffer.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace fw::json {

namespace detail {
// Bytes that a JSON string cannot carry as they stand: control characters, '"' and '\\'.
struct EscapeTable {
    bool needs[256] = {};
    constexpr EscapeTable() {
        for (int c = 0; c < 0x20; ++c) needs[c] = true;
        needs[static_cast<unsigned char>('"')] = true;
        needs[static_cast<unsigned char>('\\')] = true;
    }
};
inline constexpr EscapeTable kEscape{};
}  // namespace detail

inline void writeString(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (!detail::kEscape.needs[c]) continue;
        out.append(s.data() + start, i - start);
        start = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
        }
    }
    out.append(s.data() + start, s.size() - start);
    out.push_back('"');
}

inline void writeInt(std::string& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Shortest text that reads back as the same double (false when not finite: JSON has no such number).
inline bool writeDouble(std::string& out, double v) {
    if (!(v == v) || v > 1.7976931348623157e308 || v < -1.7976931348623157e308) return false;
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
    return true;
}

inline bool writeFloat(std::string& out, float v) {
    if (!(v == v) || v > 3.4028234663852886e38f || v < -3.4028234663852886e38f) return false;
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
    return true;
}

inline void writeBool(std::string& out, bool b) { out += b ? "true" : "false"; }

}  // namespace fw::json
