#pragma once
// Key tokens, as the controller layer reads them from a request's path parameter "x": opened to their plain
// text by the operation set at start, then split at ':' into fields.

#include "Framework/Http/Http.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::rest {

// The operation that opens key tokens (set once at start): the plain text, or throws.
using TokenOpener = std::string (*)(std::string_view token);
void setTokenOpener(TokenOpener opener);

// The plain text of the request's key token; nullopt when the route has no ":x", the segment is not UTF-8
// or the token does not open.
std::optional<std::string> openKeyToken(const http::Request& req);

// Splits at every ':' keeping empty fields.
std::vector<std::string_view> splitFields(std::string_view s);

// The id that the request's key token names: its plain text is exactly one field, a decimal integer with an
// optional sign. nullopt for every other token.
std::optional<std::int64_t> keyId(const http::Request& req);

}  // namespace fw::rest
