/*
 * Implements the HTTP value types: header lookup, splitting of the request target, the Date text
 * and ready-typed responses. Request keeps its target raw, and path() and query() cut views out of
 * it on each call, so these views last only as long as the target is unchanged. Percent-decoding
 * waits until queryValue() has split the query into items.
 */
#include "Framework/Http/Http.hpp"

#include "Framework/Http/Router.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace fw::http {

namespace {

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + ('a' - 'A'));
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + ('a' - 'A'));
        if (x != y) return false;
    }
    return true;
}

// The path part of the target: an absolute-form target ("http://host/p?q") is reduced to its path.
std::string_view pathAndQuery(std::string_view target) {
    if (!target.empty() && target.front() != '/') {
        auto scheme = target.find("://");
        if (scheme != std::string_view::npos) {
            auto slash = target.find_first_of("/?", scheme + 3);
            if (slash == std::string_view::npos) return {};
            return target.substr(slash);
        }
    }
    return target;
}

}  // namespace

std::string_view methodName(Method m) {
    switch (m) {
        case Method::GET: return "GET";
        case Method::POST: return "POST";
        case Method::PUT: return "PUT";
        case Method::DELETE_: return "DELETE";
        case Method::PATCH: return "PATCH";
        case Method::OPTIONS: return "OPTIONS";
        case Method::HEAD: return "HEAD";
        // With no default label, a compiler can warn when a new enumerator lacks its case.
        case Method::OTHER: break;
    }
    return "OTHER";
}

const std::string* Headers::find(std::string_view name) const {
    // The first match wins. The pointer leads into the vector, so adding or removing headers can
    // invalidate it.
    for (const auto& h : items) {
        if (equalsNoCase(h.first, name)) return &h.second;
    }
    return nullptr;
}

void Headers::replaceOrAdd(std::string_view name, std::string value) {
    auto first = std::find_if(items.begin(), items.end(), [&](const Header& h) { return equalsNoCase(h.first, name); });
    if (first == items.end()) {
        items.emplace_back(std::string(name), std::move(value));
        return;
    }
    // The first match keeps its place and its spelling of the name; later ones go. Setting "VARY"
    // to n in [Vary: a, X: b, vary: c] leaves [Vary: n, X: b].
    first->second = std::move(value);
    auto rest = std::remove_if(first + 1, items.end(), [&](const Header& h) { return equalsNoCase(h.first, name); });
    items.erase(rest, items.end());
}

std::string_view Request::path() const {
    std::string_view t = pathAndQuery(target);
    auto q = t.find('?');
    return q == std::string_view::npos ? t : t.substr(0, q);
}

std::string_view Request::query() const {
    std::string_view t = pathAndQuery(target);
    auto q = t.find('?');
    if (q == std::string_view::npos) return {};
    t.remove_prefix(q + 1);
    // A fragment is not part of the query: "/p?a=1#x" gives "a=1".
    auto hash = t.find('#');
    return hash == std::string_view::npos ? t : t.substr(0, hash);
}

const PathParam* Request::param(std::string_view name) const {
    // Names compare case-sensitively here, unlike headers. A parameter that is found may still
    // have `valid` false, so callers must check both.
    for (const auto& p : params) {
        if (p.first == name) return &p.second;
    }
    return nullptr;
}

std::optional<std::string> Request::queryValue(std::string_view name) const {
    std::string_view q = query();
    while (!q.empty()) {
        auto amp = q.find('&');
        std::string_view item = q.substr(0, amp);
        q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
        // Empty items are skipped: "a=1&&b" holds just a and b. An item without '=' yields an
        // empty string, which differs from the nullopt of an absent name.
        if (item.empty()) continue;
        auto eq = item.find('=');
        std::string_view key = item.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
        // Decoding after the split keeps an encoded '&' or '=' inside its key or value: "a=1%262"
        // is one item with the value "1&2".
        if (percentDecode(key, true) == name) return percentDecode(value, true);
    }
    return std::nullopt;
}

// Fills exactly kHttpDateSize bytes and adds no terminating NUL, so the caller provides the room
// and tracks the length.
void writeHttpDate(char* out, std::int64_t seconds) {
    // Three letters per name, indexed by 3 * number: weekday 6 starts at 18, "Sat". Fixed tables
    // keep the names English under any locale.
    static constexpr char kDays[] = "SunMonTueWedThuFriSat";
    static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    // Holds for 0 to 99 only; 7 becomes "07".
    auto two = [](char* at, int v) {
        at[0] = static_cast<char>('0' + v / 10);
        at[1] = static_cast<char>('0' + v % 10);
    };
    std::memcpy(out, kDays + 3 * tm.tm_wday, 3);
    out[3] = ',';
    out[4] = ' ';
    two(out + 5, tm.tm_mday);
    out[7] = ' ';
    std::memcpy(out + 8, kMonths + 3 * tm.tm_mon, 3);
    out[11] = ' ';
    const int year = tm.tm_year + 1900;
    // The year goes out as two pairs: 2026 gives 20 and 26.
    two(out + 12, year / 100 % 100);
    two(out + 14, year % 100);
    out[16] = ' ';
    two(out + 17, tm.tm_hour);
    out[19] = ':';
    two(out + 20, tm.tm_min);
    out[22] = ':';
    two(out + 23, tm.tm_sec);
    std::memcpy(out + 25, " GMT", 4);
}

namespace {
Response typed(unsigned status, std::string_view contentType, std::string body) {
    Response r;
    r.status = status;
    r.headers.add("Content-Type", std::string(contentType));
    r.body = std::move(body);
    return r;
}
}  // namespace

Response Response::json(unsigned status, std::string body) { return typed(status, kJsonContentType, std::move(body)); }

Response Response::text(unsigned status, std::string body) { return typed(status, kTextContentType, std::move(body)); }

}  // namespace fw::http
