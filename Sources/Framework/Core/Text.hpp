#pragma once
// Text checks, codings and number parsing shared by the router, the settings, the key tokens and the
// record layer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw::text {

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view s);

// Strict standard base64: whole groups of four, the RFC 4648 alphabet, "=" only as the fill of the last group
// (at most two). Blanks, line breaks and the URL-safe letters are refused, which the OpenSSL decoders do not
// do. Leaves the decoded bytes in `out` (also when it fails part-way, so callers that hold secrets wipe it).
bool decodeBase64(std::string_view text, std::string& out);

// Standard base64 with "=" fill, appended to `out`.
void encodeBase64(std::string& out, std::string_view bytes);

// Strict decimal: ^[+-]?[0-9]+$ within the signed 64-bit range; no blanks, no other signs or separators.
std::optional<std::int64_t> parseInt64(std::string_view s);

}  // namespace fw::text
