#pragma once
// Password hashing with bcrypt (libxcrypt), and a pool of worker threads that runs it off the event loops:
// one hash takes milliseconds to hundreds of milliseconds by design, far too long to hold a loop thread.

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
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace fw::crypto {

// A "$2b$" hash of the password with a fresh random salt and the given cost (4..31). nullopt when the password
// holds a NUL byte (the C interface would silently cut it there), for a cost out of range, or when libxcrypt
// fails. Only the first 72 bytes of the password take part, as always with bcrypt.
std::optional<std::string> bcryptHash(std::string_view password, int cost);

// The usual text form of a bcrypt hash: "$2a$", "$2b$" or "$2y$", two cost digits, "$", 53 characters.
// Anything else is not a bcrypt hash to us, even where libxcrypt would verify it.
bool isBcryptForm(std::string_view stored);

// True when the stored bcrypt hash is a hash of the password. False for a password with a NUL byte and for a
// stored value that is not in bcrypt form.
bool bcryptVerify(std::string_view password, std::string_view stored);

// Comparison whose time does not depend on where the texts differ (only on whether their lengths do).
bool constantTimeEquals(std::string_view a, std::string_view b);

namespace detail {
template <class R, class Work>
struct PoolInitiation;
}

// A fixed set of worker threads with a bounded job queue. Callers are coroutines on event-loop threads: a job
// runs on a worker and its result resumes the caller on the caller's own executor. A caller that finds the
// queue full is suspended, never blocked, until a worker takes a job off the queue, as long as fewer than
// `maxWaiting` callers already wait so; a caller that finds both full gets the failure value (nullopt,
// false) at once, so the pool never holds more than queueCapacity + maxWaiting jobs however many requests
// come. After shutdown(), and for jobs still waiting when it is called, the result is the failure value
// without running the job; a job that a worker has already started is finished.
class BcryptPool {
public:
    static constexpr std::size_t kDefaultMaxWaiting = 1024;

    BcryptPool(std::size_t threads, std::size_t queueCapacity, std::size_t maxWaiting = kDefaultMaxWaiting);
    ~BcryptPool();
    BcryptPool(const BcryptPool&) = delete;
    BcryptPool& operator=(const BcryptPool&) = delete;

    boost::asio::awaitable<std::optional<std::string>> hash(std::string password, int cost);
    boost::asio::awaitable<bool> verify(std::string password, std::string stored);

    // Runs `work` (a callable giving R) on a worker and gives its result: `failure` when the pool is full or
    // shut down, or when the work throws.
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
    friend struct detail::PoolInitiation;
    void submit(std::unique_ptr<Job> job);
    void workerLoop();

    const std::size_t capacity_;
    const std::size_t maxWaiting_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::unique_ptr<Job>> queue_;    // at most capacity_ jobs, taken by the workers
    std::deque<std::unique_ptr<Job>> waiting_;  // at most maxWaiting_ jobs of callers waiting for room
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    std::once_flag joined_;
};

namespace detail {

// A job that computes R on a worker and hands it to the waiting coroutine's completion handler on that
// coroutine's executor. The work guard counts the waiting job as work of the caller's loop, so that loop's
// run() cannot return while the job is out, whatever else does or does not keep the loop busy.
template <class R, class Work, class Handler>
class PoolJob final : public BcryptPool::Job {
public:
    PoolJob(Work work, Handler handler, R failure)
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
struct PoolInitiation {
    BcryptPool* pool;

    template <class Handler>
    void operator()(Handler&& handler, Work work, R failure) const {
        using H = std::decay_t<Handler>;
        pool->submit(std::make_unique<PoolJob<R, Work, H>>(std::move(work), std::forward<Handler>(handler),
                                                           std::move(failure)));
    }
};

}  // namespace detail

// The coroutine suspends in async_initiate until a worker has run its job (or the pool refused or cancelled
// it); the job waits in the queue, or for room in it, without holding any thread.
template <class R, class Work>
boost::asio::awaitable<R> BcryptPool::run(Work work, R failure) {
    detail::PoolInitiation<R, Work> init{this};
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(R)>(
        init, boost::asio::use_awaitable, std::move(work), std::move(failure));
}

}  // namespace fw::crypto
