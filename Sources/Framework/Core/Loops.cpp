/*
 * Builds one io_context per loop with a thread to run it, and takes them down in two passes. The
 * constructor readies every context and its guard before the first thread starts, and next() deals
 * the contexts out in turn. shutdown(), which the destructor also calls, stops them all before it
 * joins a thread.
 */
#include "Framework/Core/Loops.hpp"

#include <sched.h>

namespace fw {

namespace {
thread_local int tlsLoopIndex = -1;
}

std::size_t EventLoopGroup::availableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<std::size_t>(n);
    }
    unsigned hc = std::thread::hardware_concurrency();
    return hc > 0 ? hc : 1;
}

EventLoopGroup::EventLoopGroup(std::size_t count) {
    if (count == 0) count = availableCores();
    loops_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto l = std::make_unique<Loop>();
        l->ctx = std::make_unique<boost::asio::io_context>(1);
        // Without the guard, run() would return as soon as the loop had no work, and its thread
        // would end.
        l->guard = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
            l->ctx->get_executor());
        loops_.push_back(std::move(l));
    }
    for (std::size_t i = 0; i < count; ++i) {
        Loop* l = loops_[i].get();
        l->thread = std::thread([l, i] {
            tlsLoopIndex = static_cast<int>(i);
            l->ctx->run();
        });
    }
}

EventLoopGroup::~EventLoopGroup() { shutdown(); }

boost::asio::io_context& EventLoopGroup::next() {
    // Only the acceptor (one loop) calls this, so a plain counter suffices.
    auto& ctx = *loops_[next_]->ctx;
    next_ = (next_ + 1) % loops_.size();
    return ctx;
}

int EventLoopGroup::currentIndex() { return tlsLoopIndex; }

void EventLoopGroup::shutdown() {
    if (stopped_) return;
    stopped_ = true;
    // stop() makes run() return without waiting for handlers still queued; only one already
    // running is finished first.
    for (auto& l : loops_) {
        l->guard.reset();
        l->ctx->stop();
    }
    for (auto& l : loops_) {
        if (l->thread.joinable() && l->thread.get_id() != std::this_thread::get_id()) l->thread.join();
    }
}

}  // namespace fw
