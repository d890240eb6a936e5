#pragma once
// Whether the bytes a test wrote on a TCP connection have reached the peer's socket. A write() that returned
// only put them in the sender's kernel; on a busy machine they can still be on their way when the test
// goes on. Once the peer has acknowledged every byte, they are in its socket buffer (or already read), which
// is what a test means by "the request was sent before the stop".

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace testsupport {

// Waits until the peer has acknowledged everything written on `fd`: true then; false as soon as the
// connection is reset or closed without that, or after `bound` (which only keeps a broken test from hanging).
inline bool waitUntilDelivered(int fd, std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // Unacknowledged bytes first, the state after: a zero read before a reset counts only while the
        // connection was still open.
        int unacknowledged = -1;
        const bool counted = ::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0;
        tcp_info info{};
        socklen_t len = sizeof info;
        if (!counted || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
        if (info.tcpi_state != TCP_ESTABLISHED && info.tcpi_state != TCP_CLOSE_WAIT) return false;
        if (unacknowledged == 0) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace testsupport
