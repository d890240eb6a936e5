#pragma once
// Reading of HTTP/1.x requests from bytes as they arrive, apart from any socket: the server feeds it what a
// connection reads, a fuzz target whatever it makes up. One reader serves one connection: the bytes after a
// request stay for the next one (pipelining).

#include "Framework/Http/Http.hpp"

#include <boost/asio/buffer.hpp>

#include <cstddef>
#include <memory>

namespace fw::http {

// A request as read, with what the connection needs to answer it.
struct IncomingRequest {
    Request request;
    unsigned version = 11;   // 10 or 11
    bool keepAlive = true;   // what the request asks for (its version and Connection header)
    bool headOnly = false;   // a HEAD request: the answer carries no body
};

class RequestReader {
public:
    // A body that reaches `bodyLimit` bytes is refused; so is a head of more than 8 KiB.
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
        TooLarge,   // the body reaches the limit: refuse with 413
        Malformed,  // not HTTP, or a head over the limit: refuse with 400
    };
    // Parses what was fed. After TooLarge or Malformed the connection is to be closed.
    Step parse();
    // After HeadDone: the client sent "Expect: 100-continue" and waits for the interim answer.
    bool expectsContinue() const;
    // After Done: the request; the reader then starts on the next one.
    IncomingRequest take();
    // Gives back the memory of a large request once nothing is buffered.
    void shrink();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fw::http
