/*
 * Passes jobs from submit() to the workers through one queue, with the mutex guarding the queue
 * and the stop flag. Jobs are run and cancelled outside the lock, so slow work does not hold up
 * other callers. shutdown() sets the flag, cancels what is queued and then joins.
 */
#include "Framework/Core/WorkerPool.hpp"

#include <algorithm>

namespace fw {

WorkerPool::WorkerPool(std::size_t threads, std::size_t capacity) : capacity_(std::max<std::size_t>(1, capacity)) {
    threads = std::max<std::size_t>(1, threads);
    workers_.reserve(threads);
    try {
        for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { workerLoop(); });
    } catch (...) {
        // The destructor does not run when the constructor throws, and destroying a joinable
        // thread ends the process, so threads already started are joined here.
        shutdown();
        throw;
    }
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::submit(std::unique_ptr<Job> job) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_ && queue_.size() < capacity_) {
            queue_.push_back(std::move(job));
            ready_.notify_one();
            return;
        }
    }
    // Shut down, or full: the caller gets the failure value without waiting, and the job (its work with it)
    // is destroyed here.
    job->cancel();
}

void WorkerPool::workerLoop() {
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job->run();
    }
}

void WorkerPool::shutdown() {
    std::deque<std::unique_ptr<Job>> pending;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        pending.swap(queue_);
    }
    ready_.notify_all();
    for (auto& j : pending) j->cancel();
    pending.clear();
    // Concurrent callers wait here until the one joining is done, so no thread is joined twice.
    std::call_once(joined_, [this] {
        for (auto& t : workers_)
            if (t.joinable()) t.join();
    });
}

}  // namespace fw
