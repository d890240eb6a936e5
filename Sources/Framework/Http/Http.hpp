#pragma once
// Core HTTP value types shared by the server, the router, the middleware and the handlers.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw::http {

enum class Method { GET, POST, PUT, DELETE_, PATCH, OPTIONS, HEAD, OTHER };

std::string_view methodName(Method m);

using Header = std::pair<std::string, std::string>;

// Case-insensitive header list; small, so a vector beats a map.
struct Headers {
    std::vector<Header> items;

    const std::string* find(std::string_view name) const;
    // Replaces every header of that name by one with the given value.
    void replaceOrAdd(std::string_view name, std::string value);
    void add(std::string name, std::string value) { items.emplace_back(std::move(name), std::move(value)); }
};

// A path parameter after percent-decoding. `valid` is false when the decoded bytes are not UTF-8:
// such a value must be treated as an unusable token, never as an absent one.
struct PathParam {
    std::string value;
    bool valid = true;
};

struct Request {
    Method method = Method::GET;
    std::string methodText;            // as sent
    std::string target;                // raw request target (path and query)
    std::string_view path() const;     // raw path without the query string
    std::string_view query() const;    // raw query string without '?', empty if none
    Headers headers;
    std::string body;

    // Filled by the router.
    std::vector<std::pair<std::string, PathParam>> params;
    std::string routePattern;          // e.g. "/api/v2.0/users/login/:x"; empty when no route matched

    const PathParam* param(std::string_view name) const;
    // Percent-decoded value of the first query item with that name.
    std::optional<std::string> queryValue(std::string_view name) const;
};

struct Response {
    unsigned status = 200;
    Headers headers;
    std::string body;

    static Response json(unsigned status, std::string body);
    static Response text(unsigned status, std::string body);
};

// A failure that carries an HTTP status and a reason text; the error renderer turns it into the error object.
struct Abort : std::runtime_error {
    unsigned status;
    std::string reason;
    Headers headers;
    Abort(unsigned status, std::string reason)
        : std::runtime_error(reason), status(status), reason(std::move(reason)) {}
};

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

// The IMF-fixdate form of the Date header (RFC 9110 section 5.6.7), "Sat, 26 Dec 2026 17:53:11 GMT", of a time
// in seconds since 1970-01-01T00:00:00Z, written at `out`.
inline constexpr std::size_t kHttpDateSize = 29;
void writeHttpDate(char* out, std::int64_t seconds);

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";

}  // namespace fw::http
