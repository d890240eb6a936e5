#pragma once
// A fixed set of worker threads for work too slow to run on an event loop (password hashing, say), with one
// bounded FIFO queue of jobs waiting for a worker.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace fw {

namespace detail {
template <class R, class Work>
struct WorkerPoolInitiation;
}

// Callers are coroutines on event-loop threads: a job runs on a worker and its result resumes the caller on
// the caller's own executor. A job waits in the queue, without holding any thread, until a worker is free;
// at most `capacity` jobs wait so (those that workers have started are not counted). A caller that finds the
// queue full gets the failure value at once instead of waiting, so the pool holds a bounded amount of work
// however many requests come. After shutdown(), and for jobs still queued when it is called, the result is
// the failure value without running the job; a job that a worker has already started is finished.
//
// A job's work object is destroyed once the job is over, whichever way it ends (run on a worker, refused
// because the queue is full, or cancelled by shutdown), so work that holds a secret can wipe it in its
// destructor.
class WorkerPool {
public:
    WorkerPool(std::size_t threads, std::size_t capacity);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `work` (a callable giving R) on a worker and gives its result: `failure` when the queue is full or
    // the pool is shut down, or when the work throws. Hand a lambda over as a named object (std::move(work)):
    // GCC 12 destroys a closure passed as a prvalue to a coroutine twice, which breaks captures that own
    // something.
    template <class R, class Work>
    boost::asio::awaitable<R> run(Work work, R failure);

    // Cancels the jobs not yet started, lets the running ones finish and joins the workers. Idempotent.
    // Must not be called from a worker (that is, from inside a job).
    void shutdown();

    struct Job {
        virtual ~Job() = default;
        virtual void run() noexcept = 0;     // on a worker thread
        virtual void cancel() noexcept = 0;  // completes the caller with the failure value
    };

private:
    template <class R, class Work>
    friend struct detail::WorkerPoolInitiation;
    void submit(std::unique_ptr<Job> job);
    void workerLoop();

    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::unique_ptr<Job>> queue_;  // at most capacity_ jobs, taken by the workers in order
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    std::once_flag joined_;
};

namespace detail {

// A job that computes R on a worker and hands it to the waiting coroutine's completion handler on that
// coroutine's executor. The work guard counts the waiting job as work of the caller's loop, so that loop's
// run() cannot return while the job is out, whatever else does or does not keep the loop busy.
template <class R, class Work, class Handler>
class WorkerPoolJob final : public WorkerPool::Job {
public:
    WorkerPoolJob(Work work, Handler handler, R failure)
        : work_(std::move(work)),
          handler_(std::move(handler)),
          failure_(std::move(failure)),
          guard_(boost::asio::get_associated_executor(handler_)) {}

    void run() noexcept override {
        try {
            complete(work_());
        } catch (...) {
            complete(std::move(failure_));
        }
    }
    void cancel() noexcept override { complete(std::move(failure_)); }

private:
    void complete(R result) noexcept {
        try {
            boost::asio::post(guard_.get_executor(),
                              [h = std::move(handler_), r = std::move(result)]() mutable { std::move(h)(std::move(r)); });
        } catch (...) {
            // Posting fails only when memory runs out; the handler is gone with the lambda then and the
            // waiting coroutine is abandoned, as it would be if its loop were destroyed.
        }
        guard_.reset();
    }

    Work work_;
    Handler handler_;
    R failure_;
    boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>> guard_;
};

template <class R, class Work>
struct WorkerPoolInitiation {
    WorkerPool* pool;

    template <class Handler>
    void operator()(Handler&& handler, Work work, R failure) const {
        using H = std::decay_t<Handler>;
        pool->submit(std::make_unique<WorkerPoolJob<R, Work, H>>(std::move(work), std::forward<Handler>(handler),
                                                                 std::move(failure)));
    }
};

}  // namespace detail

// The coroutine suspends in async_initiate until a worker has run its job (or the pool refused or cancelled
// it).
template <class R, class Work>
boost::asio::awaitable<R> WorkerPool::run(Work work, R failure) {
    detail::WorkerPoolInitiation<R, Work> init{this};
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(R)>(
        init, boost::asio::use_awaitable, std::move(work), std::move(failure));
}

}  // namespace fw
