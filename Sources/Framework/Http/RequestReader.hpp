#pragma once
// Reading of HTTP/1.x requests from bytes as they arrive, apart from any socket: the server feeds it what a
// connection reads, a fuzz target whatever it makes up. One reader serves one connection: the bytes after a
// request stay for the next one (pipelining).
//
// The head is judged on the bytes alone, never on how they were cut into reads: the request line is checked
// byte by byte as it arrives, so a line that can no longer become a valid one is refused at once; then the
// end of the head is looked for, and only a complete head goes to the parser.

#include "Framework/Http/Http.hpp"

#include <boost/asio/buffer.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace fw::http {

// A request as read, with what the connection needs to answer it.
struct IncomingRequest {
    Request request;
    unsigned version = 11;   // 10 or 11
    bool keepAlive = true;   // what the request asks for (its version and Connection header)
    bool headOnly = false;   // a HEAD request: the answer carries no body
};

// Why the reader refused a request; the connection is to be closed after the answer.
struct Refusal {
    // 400 (not HTTP, or framing that cannot be trusted), 413 (body reaches the limit), 414 (request line
    // over its limit), 431 (header section over its limit), 501 (a transfer coding the server lacks).
    unsigned status = 400;
    // Whether the head was read whole: only then does `origin` tell whether the request carried one.
    bool headRead = false;
    std::optional<std::string> origin;
};

class RequestReader {
public:
    // The request line, without its CRLF, may have this many bytes (RFC 9112 asks for at least 8,000).
    static constexpr std::size_t kRequestLineLimit = 8192;
    // The header section, every byte after the request line up to and including the empty line that ends
    // the head, may have this many.
    static constexpr std::size_t kHeaderSectionLimit = 16384;

    // A body that reaches `bodyLimit` bytes is refused.
    explicit RequestReader(std::size_t bodyLimit);
    ~RequestReader();
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    // Room for the next bytes read, and how many were put there.
    boost::asio::mutable_buffer prepare();
    void commit(std::size_t n);
    // Bytes fed and not yet parsed: the start of the next request (or more of the current one).
    std::size_t buffered() const;
    bool hasBytes() const { return buffered() > 0; }

    enum class Step {
        NeedMore,   // feed more bytes
        HeadDone,   // the head is complete and a body is to come: answer expectsContinue() now, then feed
        Done,       // take() the request
        Refused,    // answer refusal() and close the connection; the bytes after it are not requests
    };
    // Parses what was fed.
    Step parse();
    // After HeadDone: the client sent "Expect: 100-continue" and waits for the interim answer.
    bool expectsContinue() const;
    // After Done: the request; the reader then starts on the next one.
    IncomingRequest take();
    // After Refused: why.
    const Refusal& refusal() const;
    // Gives back the memory of a large request once nothing is buffered.
    void shrink();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fw::http
