// The server's clock set forward while the service writes, on a cluster of its own whose clock the test sets
// (libfaketime): the look at the clock before each commit fails the writes that were on their way with the
// old reading of it, the connection reads the server's clock again before its next write, and every write
// after that succeeds. Nothing answered as failed is stored.

#include "Framework/Core/Loops.hpp"
#include "Framework/Db/Pg.hpp"
#include "Support/PrivateServers.hpp"
#include "Support/ServiceFixture.hpp"
#include "Support/TestDatabase.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <set>
#include <string>
#include <vector>

using namespace testsupport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// The offset of the cluster's clock, in a file that its processes read at every look at the clock.
class ServerClock {
public:
    ServerClock() {
        dir_ = makeTempDir("halvorn-test-clock");
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
        set(0);
    }
    ~ServerClock() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    void set(int seconds) {
        // Written whole and renamed, so that no reader sees half a file.
        const std::string next = dir_ + "/offset.next";
        std::ofstream(next) << (seconds < 0 ? "" : "+") << seconds << "\n";
        std::filesystem::permissions(next, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                               std::filesystem::perms::group_read | std::filesystem::perms::others_read);
        std::filesystem::rename(next, file());
    }
    std::string file() const { return dir_ + "/offset"; }

private:
    std::string dir_;
};

struct Write {
    int n;
    std::size_t loop;
    Clock::time_point sent, answered;
    std::string failure;  // empty: answered as stored
};

// One writer on a loop: inserts one row after another until `going` ends, each row numbered from `next`.
boost::asio::awaitable<std::vector<Write>> writer(fw::pg::Database& d, std::size_t loop, std::atomic<int>& next,
                                                  std::atomic<bool>& going, std::chrono::milliseconds pause) {
    std::vector<Write> out;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (going) {
        Write w{next++, loop, Clock::now(), {}, {}};
        try {
            auto batch = fw::pg::batchOf(fw::pg::Statement{"INSERT INTO \"w\" VALUES ($1)", {std::to_string(w.n)}});
            co_await d.execute(std::move(batch), fw::log::requestLogger());
        } catch (const fw::pg::Error& e) {
            w.failure = e.what();
        }
        w.answered = Clock::now();
        out.push_back(std::move(w));
        if (pause.count() > 0) {
            timer.expires_after(pause);
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
    }
    co_return out;
}

}  // namespace

TEST(ClockStep, AForwardStepOfTheServersClockCostsAtMostTheWritesOnTheirWay) {
    if (::access(kFakeTime, R_OK) != 0)
        GTEST_SKIP() << "libfaketime is not installed (the Debian package libfaketime; scripts/install-deps.sh installs it)";
    ServerClock clock;
    PrivateCluster cluster({{"LD_PRELOAD", kFakeTime},
                            {"FAKETIME_TIMESTAMP_FILE", clock.file()},
                            {"FAKETIME_NO_CACHE", "1"},
                            {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}});
    TestDatabase db(cluster.server(), "clockstep");
    db.sql().query("CREATE TABLE \"w\" (\"n\" INT)");

    struct Case {
        const char* name;
        int step;  // seconds forward
        std::size_t loops, writersPerLoop;
        std::chrono::milliseconds pause;  // between one writer's writes
    };
    for (const Case& c : {Case{"a quiet loop, a minute forward", 60, 1, 1, 250ms},
                          Case{"a quiet loop, an hour forward", 3600, 1, 1, 250ms},
                          Case{"under load, a minute forward", 60, 4, 16, 0ms},
                          Case{"under load, an hour forward", 3600, 4, 16, 0ms}}) {
        SCOPED_TRACE(c.name);
        clock.set(0);
        db.sql().query("TRUNCATE \"w\"");
        fw::EventLoopGroup loops(c.loops);
        fw::pg::Database d(loops, db.clientSettings());
        std::atomic<int> next{0};
        std::atomic<bool> going{true};
        std::vector<std::future<std::vector<Write>>> writers;
        for (std::size_t l = 0; l < c.loops; ++l)
            for (std::size_t i = 0; i < c.writersPerLoop; ++i)
                writers.push_back(boost::asio::co_spawn(loops.loop(l), writer(d, l, next, going, c.pause),
                                                        boost::asio::use_future));
        std::this_thread::sleep_for(1s);
        const auto stepped = Clock::now();
        clock.set(c.step);
        std::this_thread::sleep_for(2s);
        going = false;

        std::vector<Write> all;
        for (auto& f : writers)
            for (auto& w : f.get()) all.push_back(std::move(w));
        // On each loop: the writes on their way when the first failure came may fail with it, and none sent
        // after that one was answered.
        std::vector<Clock::time_point> firstFailure(c.loops, Clock::time_point::max());
        std::set<int> stored;
        int failed = 0;
        for (auto& w : all) {
            if (w.failure.empty()) {
                stored.insert(w.n);
                continue;
            }
            if (failed++ == 0) {
                EXPECT_EQ(w.failure, "rolled back: the database reached its commit after the limit of 10 s");
                EXPECT_GT(w.answered, stepped) << "only the step fails a write";
            }
            firstFailure[w.loop] = std::min(firstFailure[w.loop], w.answered);
        }
        std::vector<std::string> late;
        for (auto& w : all)
            if (w.sent > firstFailure[w.loop] && !w.failure.empty()) late.push_back(std::to_string(w.n));
        EXPECT_TRUE(late.empty()) << late.size() << " writes sent after the first round failed, write " << late.front()
                                  << " the first of them";
        EXPECT_GE(failed, 1) << "the step took effect";
        EXPECT_LE(static_cast<std::size_t>(failed), c.loops * c.writersPerLoop);
        std::set<int> rows;
        for (auto& r : db.sql().query("SELECT \"n\" FROM \"w\"")) rows.insert(std::stoi(*r[0]));
        EXPECT_EQ(rows, stored) << "stored exactly what was answered as stored";
        std::cout << c.name << ": " << failed << " of " << all.size() << " writes failed" << std::endl;
    }
    clock.set(0);
}
