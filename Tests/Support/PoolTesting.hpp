#pragma once
// Helpers for tests of the worker pool and of what runs on it: an event loop on a thread of its own, and jobs
// that hold a pool's workers until the test lets them go, so that what waits in the queue is known exactly.

#include "Framework/Core/WorkerPool.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstddef>
#include <latch>
#include <memory>
#include <thread>
#include <utility>

namespace testing_support {

// An io_context that runs on its own thread until the object goes (after the work it still has).
struct LoopThread {
    boost::asio::io_context ctx;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{ctx.get_executor()};
    std::thread thread{[this] { ctx.run(); }};

    LoopThread() = default;
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;
    ~LoopThread() {
        guard.reset();
        thread.join();
    }
};

// `count` jobs, handed to the pool from `loop`, each of which holds a worker until release() (or the
// object's end). The latches live as long as the last job that uses them.
class BlockedWorkers {
public:
    BlockedWorkers(fw::WorkerPool& pool, boost::asio::io_context& loop, std::ptrdiff_t count)
        : state_(std::make_shared<State>(count)) {
        for (std::ptrdiff_t i = 0; i < count; ++i) {
            boost::asio::co_spawn(
                loop,
                [&pool, s = state_]() -> boost::asio::awaitable<void> {
                    auto hold = [s] {
                        s->started.count_down();
                        s->released.wait();
                        return 0;
                    };
                    int r = co_await pool.run(std::move(hold), -1);
                    if (r == 0) ++s->finished;
                },
                boost::asio::detached);
        }
    }
    BlockedWorkers(const BlockedWorkers&) = delete;
    BlockedWorkers& operator=(const BlockedWorkers&) = delete;
    ~BlockedWorkers() { release(); }

    // Returns once every job holds its worker.
    void waitStarted() { state_->started.wait(); }
    // How many of the jobs have run to their end and answered their result.
    int finished() const { return state_->finished; }
    void release() {
        if (!released_) state_->released.count_down();
        released_ = true;
    }

private:
    struct State {
        explicit State(std::ptrdiff_t count) : started(count) {}
        std::latch started;
        std::latch released{1};
        std::atomic<int> finished{0};
    };
    std::shared_ptr<State> state_;
    bool released_ = false;
};

}  // namespace testing_support
