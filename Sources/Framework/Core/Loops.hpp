#pragma once
// The shared event-loop group: one single-threaded io_context per loop, each run by its own thread.
// Everything that touches a loop's state (its connections, its database client) runs on that loop's thread,
// so nothing there needs a lock.

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <memory>
#include <thread>
#include <vector>

namespace fw {

class EventLoopGroup {
public:
    // count == 0: one loop per core available to the process.
    explicit EventLoopGroup(std::size_t count = 0);
    ~EventLoopGroup();
    EventLoopGroup(const EventLoopGroup&) = delete;
    EventLoopGroup& operator=(const EventLoopGroup&) = delete;

    std::size_t size() const { return loops_.size(); }
    boost::asio::io_context& loop(std::size_t i) { return *loops_[i]->ctx; }
    // Round-robin choice of a loop for a new connection.
    boost::asio::io_context& next();

    // Index of the loop whose thread is calling, or -1 when called from outside the group.
    static int currentIndex();

    // Stops the loops and joins their threads; idempotent.
    void shutdown();

    // Number of cores available to this process (sched_getaffinity, else hardware_concurrency, at least 1).
    static std::size_t availableCores();

private:
    struct Loop {
        std::unique_ptr<boost::asio::io_context> ctx;
        std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
        std::thread thread;
    };
    std::vector<std::unique_ptr<Loop>> loops_;
    std::size_t next_ = 0;
    bool stopped_ = false;
};

}  // namespace fw
