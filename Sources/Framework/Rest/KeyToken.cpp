#include "Framework/Rest/KeyToken.hpp"

#include "Framework/Core/Text.hpp"

namespace fw::rest {

namespace {
TokenOpener gOpener = nullptr;
}

void setTokenOpener(TokenOpener opener) { gOpener = opener; }

std::optional<std::string> openKeyToken(const http::Request& req) {
    const http::PathParam* x = req.param("x");
    // A segment that does not decode to UTF-8 is an unusable token, never an absent one.
    if (!x || !x->valid || !gOpener) return std::nullopt;
    try {
        return gOpener(x->value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::string_view> splitFields(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        auto p = s.find(':', start);
        if (p == std::string_view::npos) {
            out.push_back(s.substr(start));
            break;
        }
        out.push_back(s.substr(start, p - start));
        start = p + 1;
    }
    return out;
}

std::optional<std::int64_t> keyId(const http::Request& req) {
    auto plain = openKeyToken(req);
    // Exactly one field: a plain text with a ':' has two or more.
    if (!plain || plain->find(':') != std::string::npos) return std::nullopt;
    return text::parseInt64(*plain);
}

}  // namespace fw::rest
