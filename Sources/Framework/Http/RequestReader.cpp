#include "Framework/Http/RequestReader.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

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

}  // namespace

struct RequestReader::Impl {
    explicit Impl(std::size_t limit)
        // Beast's limit refuses a body longer than the limit; ours refuses one that reaches it.
        : bodyLimit(limit > 0 ? limit - 1 : 0) {
        restart();
    }

    void restart() {
        parser.emplace();
        parser->body_limit(bodyLimit);
        headReported = false;
    }

    std::uint64_t bodyLimit;
    beast::flat_buffer buffer;
    std::optional<bh::request_parser<bh::string_body>> parser;
    bool headReported = false;
};

RequestReader::RequestReader(std::size_t bodyLimit) : impl_(std::make_unique<Impl>(bodyLimit)) {}
RequestReader::~RequestReader() = default;

boost::asio::mutable_buffer RequestReader::prepare() {
    return impl_->buffer.prepare(beast::read_size(impl_->buffer, 65536));
}

void RequestReader::commit(std::size_t n) { impl_->buffer.commit(n); }

std::size_t RequestReader::buffered() const { return impl_->buffer.size(); }

RequestReader::Step RequestReader::parse() {
    auto& p = *impl_->parser;
    auto& buffer = impl_->buffer;
    for (;;) {
        if (p.is_done()) return Step::Done;
        if (p.is_header_done() && !impl_->headReported) {
            impl_->headReported = true;
            // The whole body follows the head; with the head alone the caller may have to say "continue".
            p.eager(true);
            return Step::HeadDone;
        }
        if (buffer.size() == 0) return Step::NeedMore;
        beast::error_code ec;
        const std::size_t used = p.put(buffer.data(), ec);
        buffer.consume(used);
        if (ec == bh::error::need_more) return Step::NeedMore;
        if (ec == bh::error::body_limit) return Step::TooLarge;
        if (ec) return Step::Malformed;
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

void RequestReader::shrink() {
    if (impl_->buffer.size() == 0 && impl_->buffer.capacity() > 65536) impl_->buffer.shrink_to_fit();
}

}  // namespace fw::http
