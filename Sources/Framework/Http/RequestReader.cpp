#include "Framework/Http/RequestReader.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace fw::http {

namespace beast = boost::beast;
namespace bh = boost::beast::http;

namespace {

Method toMethod(bh::verb v) {
    switch (v) {
        case bh::verb::get: return Method::GET;
        case bh::verb::post: return Method::POST;
        case bh::verb::put: return Method::PUT;
        case bh::verb::delete_: return Method::DELETE_;
        case bh::verb::patch: return Method::PATCH;
        case bh::verb::options: return Method::OPTIONS;
        case bh::verb::head: return Method::HEAD;
        default: return Method::OTHER;
    }
}

// The bytes a request line is made of, as the parser takes them: a method is a token (RFC 9110 section
// 5.6.2), a target any byte but controls, space and DEL. A host name's bytes as they stand, unencoded, are
// the unreserved and sub-delims of RFC 3986 section 2.
struct ByteClasses {
    std::array<bool, 256> token{};
    std::array<bool, 256> target{};
    std::array<bool, 256> hostName{};
    constexpr ByteClasses() {
        for (int c = '0'; c <= '9'; ++c) token[c] = hostName[c] = true;
        for (int c = 'a'; c <= 'z'; ++c) token[c] = hostName[c] = true;
        for (int c = 'A'; c <= 'Z'; ++c) token[c] = hostName[c] = true;
        for (char c : std::string_view("!#$%&'*+-.^_`|~")) token[static_cast<unsigned char>(c)] = true;
        for (int c = 0x21; c < 256; ++c) target[c] = c != 0x7f;
        for (char c : std::string_view("-._~!$&'()*+,;=")) hostName[static_cast<unsigned char>(c)] = true;
    }
};
constexpr ByteClasses kBytes;

bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!kBytes.token[static_cast<unsigned char>(c)]) return false;
    return true;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Four decimal octets of 0 to 255, none with a leading zero.
bool isIpv4(std::string_view s) {
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (s.empty() || s.front() != '.') return false;
            s.remove_prefix(1);
        }
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < s.size() && digits < 4 && isDigit(s[digits])) value = value * 10 + (s[digits++] - '0');
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && s.front() == '0')) return false;
        s.remove_prefix(digits);
    }
    return s.empty();
}

// The 16-bit groups of one side of an IPv6 address's "::" (or of the whole address), each of one to four
// hex digits; at the end of the address an IPv4 address may stand for the last two. Their count, or -1.
int ipv6Groups(std::string_view s, bool endsAddress) {
    if (s.empty()) return 0;
    for (int groups = 1;; ++groups) {
        const auto colon = s.find(':');
        const std::string_view group = s.substr(0, colon);
        if (colon == std::string_view::npos && endsAddress && group.find('.') != std::string_view::npos)
            return isIpv4(group) ? groups + 1 : -1;
        if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), isHex)) return -1;
        if (colon == std::string_view::npos) return groups;
        s.remove_prefix(colon + 1);
    }
}

// RFC 3986 section 3.2.2: eight groups, or at most seven around the one "::" that stands for the zeros
// left out. A zone ID is no part of it.
bool isIpv6(std::string_view s) {
    const auto gap = s.find("::");
    if (gap == std::string_view::npos) return ipv6Groups(s, true) == 8;
    const int before = ipv6Groups(s.substr(0, gap), false);
    const int after = ipv6Groups(s.substr(gap + 2), true);
    return before >= 0 && after >= 0 && before + after <= 7;
}

// "v", a version in hex, ".", then at least one unreserved, sub-delims or ":".
bool isIpvFuture(std::string_view s) {
    if (s.empty() || (s.front() != 'v' && s.front() != 'V')) return false;
    std::size_t dot = 1;
    while (dot < s.size() && isHex(s[dot])) ++dot;
    if (dot == 1 || dot + 1 >= s.size() || s[dot] != '.') return false;
    return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(dot) + 1, s.end(),
                       [](char c) { return c == ':' || kBytes.hostName[static_cast<unsigned char>(c)]; });
}

// A reg-name: host-name bytes and percent-encoded ones. It takes in every dotted-decimal IPv4 address as
// well, so the value needs no IPv4 rule of its own.
bool isRegName(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            if (s.size() - i < 3 || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
            i += 2;
        } else if (!kBytes.hostName[static_cast<unsigned char>(s[i])]) {
            return false;
        }
    }
    return true;
}

// RFC 9112 section 3.2: a Host value is uri-host [ ":" port ] (RFC 3986 sections 3.2.2 and 3.2.3), the
// host an IP literal in brackets or a reg-name, which may be empty, and the port digits, maybe none.
bool isHostValue(std::string_view value) {
    std::string_view rest;
    if (!value.empty() && value.front() == '[') {
        const auto close = value.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view literal = value.substr(1, close - 1);
        if (!isIpv6(literal) && !isIpvFuture(literal)) return false;
        rest = value.substr(close + 1);
    } else {
        const auto colon = value.find(':');
        if (!isRegName(value.substr(0, colon))) return false;
        if (colon != std::string_view::npos) rest = value.substr(colon);
    }
    return rest.empty() || (rest.front() == ':' && std::all_of(rest.begin() + 1, rest.end(), isDigit));
}

using Head = bh::request_parser<bh::string_body>::value_type;

// RFC 9112 section 6: the length of a body with a transfer coding is known only when chunked is its last
// coding, applied once; any other reading could take part of the body for the next request. A coding before
// chunked would have to be undone, and this server undoes none. For a head with Transfer-Encoding: 0 when
// the framing is sound; `chunked` is what the parser made of it, which must be the same reading.
unsigned transferCodingFault(const Head& head, bool chunked) {
    bool lastChunked = false, otherCoding = false;
    int chunkedCount = 0;
    for (const auto& field : head) {
        if (field.name() != bh::field::transfer_encoding) continue;
        std::string_view list = field.value();
        while (!list.empty()) {
            const auto comma = list.find(',');
            const std::string_view element = trimmed(list.substr(0, comma));
            list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
            if (element.empty()) continue;  // a list may hold empty elements
            const std::string_view name = trimmed(element.substr(0, element.find(';')));
            if (!isToken(name)) return 400;
            lastChunked = beast::iequals(name, "chunked");
            if (lastChunked) {
                if (name.size() != element.size()) return 400;  // chunked takes no parameters
                ++chunkedCount;
            } else {
                otherCoding = true;
            }
        }
    }
    if (!lastChunked || chunkedCount != 1 || !chunked) return 400;
    return otherCoding ? 501 : 0;
}

// What a head says of its framing, found in one pass over its fields.
struct FramingFields {
    std::size_t hosts = 0;
    std::string_view host;  // the value of the last Host field
    bool codings = false;   // a Transfer-Encoding field
    explicit FramingFields(const Head& head) {
        for (const auto& field : head) {
            if (field.name() == bh::field::host) {
                ++hosts;
                host = field.value();
            } else if (field.name() == bh::field::transfer_encoding) {
                codings = true;
            }
        }
    }
    // RFC 9112 section 3.2: an HTTP/1.1 request names its host once; no request names it twice, and what
    // it names is a host.
    bool hostFault(unsigned version) const {
        if (hosts == 0) return version >= 11;
        return hosts > 1 || !isHostValue(host);
    }
};

}  // namespace

struct RequestReader::Impl {
    // Beast's own limit lies above ours: it only ever sees heads that kept to them.
    static constexpr std::size_t kParserHeadLimit = 2 * (kRequestLineLimit + 2 + kHeaderSectionLimit);

    explicit Impl(std::size_t limit)
        // Beast's limit refuses a body longer than the limit; ours refuses one that reaches it.
        : bodyLimit(limit > 0 ? limit - 1 : 0) {
        restart();
    }

    void restart() {
        parser.emplace();
        parser->header_limit(static_cast<std::uint32_t>(kParserHeadLimit));
        parser->body_limit(bodyLimit);
        headReported = false;
        headParsed = false;
        refused = false;
        line = Line::Method;
        lineItem = 0;
        scanned = 0;
        lineEnd = 0;
    }

    // Where the request line stands as it is checked: in its method, its target, at the n-th letter of
    // "HTTP/1.x", or at its CR and LF.
    enum class Line : std::uint8_t { Method, Target, Version, Cr, Lf, Done };

    enum class Scan { More, Complete, Refused };
    // Looks at the bytes of the head that came since the last call. Complete: the head is the first
    // `scanned` bytes. Refused: the bytes seen cannot begin a head within the limits.
    Scan scanHead();
    Scan refuse(unsigned status, bool headRead) {
        refused = true;
        refusal = Refusal{status, headRead, std::nullopt};
        if (headRead) {
            const auto& head = parser->get();
            if (auto it = head.find(bh::field::origin); it != head.end()) refusal.origin = std::string(it->value());
        }
        return Scan::Refused;
    }
    // Hands a complete head of `size` bytes to the parser and judges its framing.
    Scan parseHead(std::size_t size);

    std::uint64_t bodyLimit;
    beast::flat_buffer buffer;
    std::optional<bh::request_parser<bh::string_body>> parser;
    bool headReported = false;
    bool headParsed = false;
    Line line = Line::Method;
    std::size_t lineItem = 0;  // bytes of the current part of the line (method, target, version) so far
    std::size_t scanned = 0;   // bytes of this head looked at so far
    std::size_t lineEnd = 0;   // just past the request line's LF, once it came
    bool refused = false;
    Refusal refusal;
};

RequestReader::Impl::Scan RequestReader::Impl::scanHead() {
    const char* d = static_cast<const char*>(buffer.data().data());
    const std::size_t size = buffer.size();
    static constexpr std::string_view kVersion = "HTTP/1.";

    // Past the limit only the line's own CRLF may still come.
    const std::size_t contentStop = std::min(size, kRequestLineLimit);
    while (line != Line::Done) {
        if (line == Line::Method || line == Line::Target) {
            const auto& allowed = line == Line::Method ? kBytes.token : kBytes.target;
            std::size_t i = scanned;
            while (i < contentStop && allowed[static_cast<unsigned char>(d[i])]) ++i;
            lineItem += i - scanned;
            scanned = i;
            if (i == size) return Scan::More;
            if (i == kRequestLineLimit) return refuse(414, false);
            if (d[i] != ' ' || lineItem == 0) return refuse(400, false);
            ++scanned;
            line = line == Line::Method ? Line::Target : Line::Version;
            lineItem = 0;
            continue;
        }
        // The usual end of a line, whole in the buffer and within the limit, in one comparison.
        if (line == Line::Version && lineItem == 0 && size - scanned >= 10 && scanned + 8 <= kRequestLineLimit &&
            (std::memcmp(d + scanned, "HTTP/1.1\r\n", 10) == 0 || std::memcmp(d + scanned, "HTTP/1.0\r\n", 10) == 0)) {
            scanned += 10;
            lineEnd = scanned;
            line = Line::Done;
            break;
        }
        if (scanned == size) return Scan::More;
        const char c = d[scanned];
        if (scanned >= kRequestLineLimit && !(line == Line::Cr && c == '\r') && line != Line::Lf)
            return refuse(414, false);
        bool ok = false;
        switch (line) {
            case Line::Version:
                ok = lineItem < kVersion.size() ? c == kVersion[lineItem] : c == '0' || c == '1';
                if (++lineItem > kVersion.size()) line = Line::Cr;
                break;
            case Line::Cr:
                ok = c == '\r';
                line = Line::Lf;
                break;
            case Line::Lf:
                ok = c == '\n';
                line = Line::Done;
                lineEnd = scanned + 1;
                break;
            default: break;
        }
        if (!ok) return refuse(400, false);
        ++scanned;
    }

    // The head ends with the first empty line: the first CRLF CRLF, whose first CRLF may be the request
    // line's own. Only LFs need a look; the bytes before each are already here.
    const std::size_t window = std::min(size, lineEnd + kHeaderSectionLimit);
    std::size_t from = std::max(scanned, lineEnd);
    while (from < window) {
        const void* lf = std::memchr(d + from, '\n', window - from);
        if (!lf) {
            from = window;
            break;
        }
        const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(lf) - d);
        from = i + 1;
        if (i >= lineEnd + 1 && d[i - 1] == '\r' && d[i - 2] == '\n' && d[i - 3] == '\r') {
            scanned = from;
            return Scan::Complete;
        }
    }
    scanned = from;
    if (size >= lineEnd + kHeaderSectionLimit) return refuse(431, false);
    return Scan::More;
}

RequestReader::Impl::Scan RequestReader::Impl::parseHead(std::size_t size) {
    auto& p = *parser;
    beast::error_code ec;
    const std::size_t used = p.put(boost::asio::const_buffer(buffer.data().data(), size), ec);
    // A Content-Length at or over the limit is found with the head, which is then read whole all the same.
    const bool tooLarge = ec == bh::error::body_limit;
    if (!tooLarge && (ec || used != size || !p.is_header_done())) return refuse(400, false);
    buffer.consume(size);
    headParsed = true;
    const auto& head = p.get();
    const FramingFields framing(head);
    const unsigned coding = framing.codings ? transferCodingFault(head, p.chunked()) : 0;
    if (coding == 400 || framing.hostFault(head.version())) return refuse(400, true);
    if (coding) return refuse(coding, true);
    if (tooLarge) return refuse(413, true);
    return Scan::Complete;
}

RequestReader::RequestReader(std::size_t bodyLimit) : impl_(std::make_unique<Impl>(bodyLimit)) {}
RequestReader::~RequestReader() = default;

boost::asio::mutable_buffer RequestReader::prepare() {
    return impl_->buffer.prepare(beast::read_size(impl_->buffer, 65536));
}

void RequestReader::commit(std::size_t n) { impl_->buffer.commit(n); }

std::size_t RequestReader::buffered() const { return impl_->buffer.size(); }

RequestReader::Step RequestReader::parse() {
    auto& im = *impl_;
    if (im.refused) return Step::Refused;
    if (!im.headParsed) {
        auto scan = im.scanHead();
        if (scan == Impl::Scan::Complete) scan = im.parseHead(im.scanned);
        if (scan == Impl::Scan::More) return Step::NeedMore;
        if (scan == Impl::Scan::Refused) return Step::Refused;
    }
    auto& p = *im.parser;
    auto& buffer = im.buffer;
    for (;;) {
        if (p.is_done()) return Step::Done;
        if (p.is_header_done() && !im.headReported) {
            im.headReported = true;
            // The whole body follows the head; with the head alone the caller may have to say "continue".
            p.eager(true);
            return Step::HeadDone;
        }
        if (buffer.size() == 0) return Step::NeedMore;
        beast::error_code ec;
        const std::size_t used = p.put(buffer.data(), ec);
        buffer.consume(used);
        if (ec == bh::error::need_more) return Step::NeedMore;
        if (ec) {
            im.refuse(ec == bh::error::body_limit ? 413 : 400, true);
            return Step::Refused;
        }
    }
}

bool RequestReader::expectsContinue() const {
    const auto& head = impl_->parser->get();
    return head.version() >= 11 && beast::iequals(head[bh::field::expect], "100-continue");
}

IncomingRequest RequestReader::take() {
    auto& msg = impl_->parser->get();
    IncomingRequest in;
    Request& req = in.request;
    req.method = toMethod(msg.method());
    req.methodText = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.headers.items.reserve(16);
    for (const auto& f : msg) req.headers.items.emplace_back(std::string(f.name_string()), std::string(f.value()));
    req.body = std::move(msg.body());
    in.version = msg.version();
    in.keepAlive = msg.keep_alive();
    in.headOnly = msg.method() == bh::verb::head;
    impl_->restart();
    return in;
}

const Refusal& RequestReader::refusal() const { return impl_->refusal; }

void RequestReader::shrink() {
    if (impl_->buffer.size() == 0 && impl_->buffer.capacity() > 65536) impl_->buffer.shrink_to_fit();
}

}  // namespace fw::http
