// Reading HTTP requests from bytes: however the bytes are cut into reads, the same requests and refusals come
// out in the same order; every request read is well formed, its body below the limit and as long as it said.

#include "Framework/Http/RequestReader.hpp"
#include "Fuzz/FuzzCheck.hpp"
#include "Support/FeedReader.hpp"

#include <boost/asio/buffer.hpp>

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using fw::http::RequestReader;

constexpr std::size_t kBodyLimit = 1000;

bool isTokenChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// RFC 3986 sections 3.2.2 and 3.2.3, host [ ":" port ], read the other way round: the port is what follows
// the last colon outside brackets, and glibc reads the IPv6 addresses.
bool isHostAndPort(std::string_view v) {
    const auto inSet = [](char c, std::string_view set) { return c != '\0' && set.find(c) != std::string_view::npos; };
    static constexpr std::string_view kDigits = "0123456789";
    static constexpr std::string_view kHex = "0123456789abcdefABCDEF";
    static constexpr std::string_view kName =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&'()*+,;=";
    std::string_view host = v;
    const auto colon = v.rfind(':'), bracket = v.rfind(']');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host = v.substr(0, colon);
        for (char c : v.substr(colon + 1))
            if (!inSet(c, kDigits)) return false;
    }
    if (!host.empty() && host.front() == '[') {
        if (host.size() < 2 || host.back() != ']') return false;
        const std::string literal(host.substr(1, host.size() - 2));
        in6_addr address;
        if (literal.find('\0') == std::string::npos && ::inet_pton(AF_INET6, literal.c_str(), &address) == 1)
            return true;
        // IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
        const auto dot = literal.find('.');
        if (literal.size() < 4 || (literal[0] != 'v' && literal[0] != 'V') || dot == std::string::npos || dot < 2 ||
            dot + 1 == literal.size())
            return false;
        for (std::size_t i = 1; i < dot; ++i)
            if (!inSet(literal[i], kHex)) return false;
        for (std::size_t i = dot + 1; i < literal.size(); ++i)
            if (!inSet(literal[i], kName) && literal[i] != ':') return false;
        return true;
    }
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (inSet(host[i], kName)) continue;
        if (host[i] != '%' || i + 2 >= host.size() || !inSet(host[i + 1], kHex) || !inSet(host[i + 2], kHex))
            return false;
        i += 2;
    }
    return true;
}

void checkRequest(const fw::http::IncomingRequest& in) {
    const auto& r = in.request;
    FUZZ_CHECK(!r.methodText.empty() && std::all_of(r.methodText.begin(), r.methodText.end(), isTokenChar),
               "a method that is no token");
    FUZZ_CHECK(in.headOnly == (r.methodText == "HEAD"), "HEAD is told otherwise");
    FUZZ_CHECK(!r.target.empty() && r.target.find_first_of(std::string_view(" \r\n\0", 4)) == std::string::npos,
               "a target with blanks or line breaks");
    FUZZ_CHECK(in.version == 10 || in.version == 11, "a version other than 1.0 or 1.1");
    FUZZ_CHECK(r.body.size() < kBodyLimit, "a body that reaches the limit");
    FUZZ_CHECK(r.methodText.size() + r.target.size() + 10 <= RequestReader::kRequestLineLimit,
               "a request line over the limit");
    bool chunked = false;
    std::string codings;
    std::size_t hosts = 0;
    const std::string* host = nullptr;
    const std::string* length = nullptr;
    for (const auto& [name, value] : r.headers.items) {
        FUZZ_CHECK(!name.empty() && std::all_of(name.begin(), name.end(), isTokenChar), "a field name that is no token");
        FUZZ_CHECK(value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos, "a field value with line breaks");
        if (iequals(name, "Transfer-Encoding")) {
            chunked = true;
            codings += value + ",";
        }
        if (iequals(name, "Content-Length")) length = &value;
        if (iequals(name, "Host")) {
            ++hosts;
            host = &value;
        }
    }
    FUZZ_CHECK(hosts == 1 || (hosts == 0 && in.version == 10), "a request without its one Host");
    FUZZ_CHECK(!host || isHostAndPort(*host), "a Host that is no host with an optional port");
    if (chunked) {
        // The codings, the empty elements of the list left out, are chunked alone.
        std::vector<std::string> items;
        for (std::size_t start = 0, comma; (comma = codings.find(',', start)) != std::string::npos; start = comma + 1) {
            std::string item = codings.substr(start, comma - start);
            item.erase(0, item.find_first_not_of(" \t"));
            item.erase(item.find_last_not_of(" \t") + 1);
            if (!item.empty()) items.push_back(item);
        }
        FUZZ_CHECK(items.size() == 1 && iequals(items[0], "chunked"), "a body framed by codings other than chunked");
    }
    if (length && !chunked) {
        std::uint64_t said = 0;
        const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), said);
        FUZZ_CHECK(ec == std::errc() && end == length->data() + length->size() && said == r.body.size(),
                   "a body of another length than said");
    }
    if (!length && !chunked) FUZZ_CHECK(r.body.empty(), "a body without a length");
}

// What came out of the bytes: each request and each finished head, then how it ended (waiting for more, or
// a refusal), and where the bytes after the last request begin.
struct Outcome {
    std::vector<std::string> events;
    std::string end;
    std::size_t rest = 0;
    std::vector<std::size_t> heads;  // the size of each request's head
};

Outcome readAll(std::string_view bytes, const std::vector<std::size_t>& cuts) {
    RequestReader reader(kBodyLimit);
    Outcome out;
    std::size_t pos = 0, cut = 0;
    for (;;) {
        switch (reader.parse()) {
            case RequestReader::Step::NeedMore: {
                if (pos == bytes.size()) {
                    out.end = "waiting";
                    return out;
                }
                const std::size_t want = cut < cuts.size() ? cuts[cut++] : bytes.size() - pos;
                const std::size_t n = std::min({want, bytes.size() - pos});
                feedReader(reader, bytes.substr(pos, n));
                pos += n;
                break;
            }
            case RequestReader::Step::HeadDone: out.events.push_back(reader.expectsContinue() ? "continue" : "head"); break;
            case RequestReader::Step::Refused: out.end = std::to_string(reader.refusal().status); return out;
            case RequestReader::Step::Done: {
                const auto in = reader.take();
                checkRequest(in);
                out.events.push_back(in.request.methodText + " " + in.request.target + " " + std::to_string(in.version) +
                                     (in.keepAlive ? " keep " : " close ") +
                                     std::to_string(in.request.headers.items.size()) + ":" + in.request.body);
                const std::size_t end = pos - reader.buffered();
                out.heads.push_back(end - out.rest - in.request.body.size());
                out.rest = end;
                break;
            }
        }
    }
}

// Two readings agree on every request and head, on where the bytes after the last request begin, and on how
// they end: the reader judges a head by its bytes alone, so neither its limits nor its refusals depend on
// how the bytes were cut.
bool agree(const Outcome& a, const Outcome& b) {
    return a.events == b.events && a.rest == b.rest && a.heads == b.heads && a.end == b.end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte says how the rest is cut into reads: pieces of 1 to 64 bytes, by a fixed pattern.
    const unsigned seed = data[0];
    const std::string_view bytes = fuzzref::text(data + 1, size - 1);
    std::vector<std::size_t> cuts;
    for (std::size_t total = 0, k = 0; total < bytes.size(); ++k) {
        const std::size_t piece = 1 + (seed * 31 + k * 17 + (k * k) % 13) % 64;
        cuts.push_back(piece);
        total += piece;
    }
    const Outcome whole = readAll(bytes, {});
    FUZZ_CHECK(agree(whole, readAll(bytes, cuts)), "cut into other reads, the bytes read otherwise");
    FUZZ_CHECK(agree(whole, readAll(bytes, std::vector<std::size_t>(bytes.size(), 1))), "read byte by byte, otherwise");

    // A head over a limit is refused by its size, to the byte: 414 when no CRLF ends the request line within
    // its limit, 431 when the line ended but no empty line ends the header section within its limit.
    const std::string_view next = bytes.substr(whole.rest);
    const std::size_t lineEnd = next.find("\r\n");
    const bool lineTooLong = lineEnd == std::string_view::npos || lineEnd > RequestReader::kRequestLineLimit;
    if (whole.end == "414")
        FUZZ_CHECK(lineTooLong && next.size() > RequestReader::kRequestLineLimit, "414 for a request line within the limit");
    if (lineTooLong && next.size() >= RequestReader::kRequestLineLimit + 2)
        FUZZ_CHECK(whole.end == "414" || whole.end == "400", "a request line over the limit not refused");
    if (whole.end == "431") {
        const std::size_t section = lineEnd + 2;
        const std::size_t headEnd = next.find("\r\n\r\n", lineEnd);
        FUZZ_CHECK(lineEnd <= RequestReader::kRequestLineLimit &&
                       next.size() >= section + RequestReader::kHeaderSectionLimit &&
                       (headEnd == std::string_view::npos ||
                        headEnd + 4 > section + RequestReader::kHeaderSectionLimit),
                   "431 for a header section within the limit");
    }
    return 0;
}
