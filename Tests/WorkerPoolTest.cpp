#include "Framework/Core/WorkerPool.hpp"

#include "Support/PoolTesting.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace asio = boost::asio;
using fw::WorkerPool;
using testing_support::BlockedWorkers;
using testing_support::LoopThread;

constexpr int kUnset = -2;    // no result yet
constexpr int kFailure = -1;  // the pool's answer for a job it did not run

// Bounds a wait for something another thread is sure to do, so that a fault fails the test instead of
// hanging it.
bool ready(std::future<void>& f) { return f.wait_for(std::chrono::minutes(1)) == std::future_status::ready; }

// Work that gives its number and counts, in `live`, how many work objects of its kind exist (a moved-from one
// does not count): the pool must destroy the work of every job once the job is over, however it ends.
struct CountedWork {
    std::atomic<int>* live;
    int value;
    std::atomic<int>* ran = nullptr;
    bool owns = true;

    CountedWork(std::atomic<int>& l, int v, std::atomic<int>* r = nullptr) : live(&l), value(v), ran(r) { ++*live; }
    CountedWork(CountedWork&& o) noexcept
        : live(o.live), value(o.value), ran(o.ran), owns(std::exchange(o.owns, false)) {}
    CountedWork& operator=(CountedWork&&) = delete;
    ~CountedWork() {
        if (owns) --*live;
    }
    int operator()() const {
        if (ran) ++*ran;
        return value;
    }
};

TEST(WorkerPoolTest, TheQueueTakesItsCapacityAndRefusesTheNextJobAtOnce) {
    constexpr int kThreads = 2, kCapacity = 3;
    std::atomic<int> live{0};
    std::vector<int> results(kCapacity + 1, kUnset);  // written on the loop thread
    {
        WorkerPool pool(kThreads, kCapacity);
        LoopThread loop;
        BlockedWorkers busy(pool, loop.ctx, kThreads);
        busy.waitStarted();  // the started jobs hold every worker and are not counted against the queue
        std::promise<void> refused;
        auto refusedAnswered = refused.get_future();
        asio::post(loop.ctx, [&] {
            for (int i = 0; i <= kCapacity; ++i)
                asio::co_spawn(
                    loop.ctx,
                    [&, i]() -> asio::awaitable<void> {
                        results[i] = co_await pool.run(CountedWork(live, i), kFailure);
                        if (i == kCapacity) refused.set_value();
                    },
                    asio::detached);
        });
        ASSERT_TRUE(ready(refusedAnswered)) << "a job beyond the capacity waits for a worker";
        // Still with every worker held: the queued jobs wait, the refused one's work is already gone.
        std::promise<std::vector<int>> seen;
        auto seenNow = seen.get_future();
        asio::post(loop.ctx, [&] { seen.set_value(results); });
        EXPECT_EQ(seenNow.get(), (std::vector<int>{kUnset, kUnset, kUnset, kFailure}));
        EXPECT_EQ(live, kCapacity);
        busy.release();
    }  // the loop ends once every caller has its answer
    EXPECT_EQ(results, (std::vector<int>{0, 1, 2, kFailure}));
    EXPECT_EQ(live, 0);
}

TEST(WorkerPoolTest, JobsRunInTheOrderTheyCame) {
    constexpr int kJobs = 8;
    std::mutex mutex;
    std::vector<int> order;
    std::vector<int> results(kJobs, kUnset);
    {
        WorkerPool pool(1, kJobs);
        LoopThread loop;
        BlockedWorkers busy(pool, loop.ctx, 1);
        busy.waitStarted();  // everything below queues up behind the held worker
        std::promise<void> queued;
        auto allQueued = queued.get_future();
        asio::post(loop.ctx, [&] {
            for (int i = 0; i < kJobs; ++i)
                asio::co_spawn(
                    loop.ctx,
                    [&, i]() -> asio::awaitable<void> {
                        auto work = [&, i] {
                            std::lock_guard lock(mutex);
                            order.push_back(i);
                            return i;
                        };
                        results[i] = co_await pool.run(std::move(work), kFailure);
                    },
                    asio::detached);
            // Runs after each caller above has handed in its job.
            asio::post(loop.ctx, [&] { queued.set_value(); });
        });
        ASSERT_TRUE(ready(allQueued));
        busy.release();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(results, order);
}

TEST(WorkerPoolTest, ShutdownCancelsTheQueuedJobsAndFinishesTheStartedOne) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destructor" : "shutdown()");
        constexpr int kQueued = 3;
        std::atomic<int> live{0}, ran{0};
        std::vector<std::promise<int>> answers(kQueued);
        std::vector<std::future<int>> answered;
        for (auto& a : answers) answered.push_back(a.get_future());
        auto pool = std::make_unique<WorkerPool>(1, kQueued);
        WorkerPool* raw = pool.get();
        LoopThread loop;
        std::jthread stopper;  // joined after the held worker is let go, whatever fails below
        BlockedWorkers busy(*pool, loop.ctx, 1);
        busy.waitStarted();
        std::promise<void> queued;
        auto allQueued = queued.get_future();
        asio::post(loop.ctx, [&] {
            for (int i = 0; i < kQueued; ++i)
                asio::co_spawn(
                    loop.ctx,
                    [&, i]() -> asio::awaitable<void> {
                        answers[i].set_value(co_await raw->run(CountedWork(live, i, &ran), kFailure));
                    },
                    asio::detached);
            // Runs after each caller above has handed in its job.
            asio::post(loop.ctx, [&] { queued.set_value(); });
        });
        ASSERT_TRUE(ready(allQueued));

        // Shutting down joins the held worker, so it runs on a thread of its own; it answers the queued
        // callers before it waits for that worker.
        stopper = std::jthread([&] {
            if (destroy)
                pool.reset();
            else
                raw->shutdown();
        });
        for (auto& f : answered) {
            ASSERT_EQ(f.wait_for(std::chrono::minutes(1)), std::future_status::ready) << "a queued caller waits";
            EXPECT_EQ(f.get(), kFailure);
        }
        EXPECT_EQ(busy.finished(), 0);
        busy.release();
        stopper.join();
        // The held job's answer reaches its caller through the loop, after the worker is done with it: once
        // the loop has run what was posted behind that answer, the caller has it.
        std::promise<void> answeredBefore;
        auto loopCaughtUp = answeredBefore.get_future();
        asio::post(loop.ctx, [&] { answeredBefore.set_value(); });
        ASSERT_TRUE(ready(loopCaughtUp));
        EXPECT_EQ(busy.finished(), 1) << "the started job was not finished";
        EXPECT_EQ(ran, 0);
        EXPECT_EQ(live, 0);

        if (!destroy) {
            // After shutdown a job is refused at once, without running, and its work is destroyed too.
            std::promise<int> late;
            auto lateAnswer = late.get_future();
            asio::co_spawn(
                loop.ctx,
                [&]() -> asio::awaitable<void> {
                    late.set_value(co_await raw->run(CountedWork(live, 5, &ran), kFailure));
                },
                asio::detached);
            ASSERT_EQ(lateAnswer.wait_for(std::chrono::minutes(1)), std::future_status::ready);
            EXPECT_EQ(lateAnswer.get(), kFailure);
            raw->shutdown();  // idempotent
            EXPECT_EQ(ran, 0);
            EXPECT_EQ(live, 0);
        }
    }
}

TEST(WorkerPoolTest, WorkThatThrowsAnswersTheFailureValue) {
    WorkerPool pool(1, 1);
    LoopThread loop;
    std::promise<int> answer;
    auto f = answer.get_future();
    asio::co_spawn(
        loop.ctx,
        [&]() -> asio::awaitable<void> {
            auto work = []() -> int { throw std::runtime_error("no"); };
            answer.set_value(co_await pool.run(std::move(work), kFailure));
        },
        asio::detached);
    ASSERT_EQ(f.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_EQ(f.get(), kFailure);
}

}  // namespace
