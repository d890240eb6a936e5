#pragma once
// Password hashing with bcrypt (libxcrypt), and a pool of worker threads that runs it off the event loops:
// one hash takes milliseconds to hundreds of milliseconds by design, far too long to hold a loop thread.

#include <boost/asio/awaitable.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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

// A fixed set of worker threads with a bounded job queue. Callers are coroutines on event-loop threads: a job
// runs on a worker and its result resumes the caller on the caller's own executor. A caller that finds the
// queue full is suspended, never blocked, until a worker takes a job off the queue.
// After shutdown(), and for jobs still waiting when it is called, the result is the failure value (nullopt,
// false) without running the job; a job that a worker has already started is finished.
class BcryptPool {
public:
    BcryptPool(std::size_t threads, std::size_t queueCapacity);
    ~BcryptPool();
    BcryptPool(const BcryptPool&) = delete;
    BcryptPool& operator=(const BcryptPool&) = delete;

    boost::asio::awaitable<std::optional<std::string>> hash(std::string password, int cost);
    boost::asio::awaitable<bool> verify(std::string password, std::string stored);

    // Cancels the jobs not yet started, lets the running ones finish and joins the workers. Idempotent.
    // Must not be called from a worker (that is, from inside a job).
    void shutdown();

    struct Job {
        virtual ~Job() = default;
        virtual void run() noexcept = 0;     // on a worker thread
        virtual void cancel() noexcept = 0;  // completes the caller with the failure value
    };

private:
    void submit(std::unique_ptr<Job> job);
    void workerLoop();

    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::unique_ptr<Job>> queue_;    // at most capacity_ jobs, taken by the workers
    std::deque<std::unique_ptr<Job>> waiting_;  // jobs of callers suspended until the queue has room
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    std::once_flag joined_;
};

}  // namespace fw::crypto
