#include "Framework/Crypto/Bcrypt.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <crypt.h>

#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using fw::crypto::bcryptHash;
using fw::crypto::bcryptVerify;
using fw::crypto::BcryptPool;
using fw::crypto::constantTimeEquals;
using fw::crypto::isBcryptForm;

// The lowest cost bcrypt allows keeps the tests quick; the cost does not change any behaviour tested here.
constexpr int kCost = 4;

std::string hashOf(std::string_view pw) {
    auto h = bcryptHash(pw, kCost);
    EXPECT_TRUE(h.has_value());
    return h.value_or("");
}

TEST(BcryptTest, HashIsB2FormWithAFreshSaltEachTime) {
    std::string a = hashOf("correct horse"), b = hashOf("correct horse");
    for (const std::string& h : {a, b}) {
        EXPECT_TRUE(isBcryptForm(h)) << h;
        EXPECT_EQ(h.substr(0, 7), "$2b$04$") << h;
        EXPECT_TRUE(bcryptVerify("correct horse", h));
        EXPECT_FALSE(bcryptVerify("correct horsE", h));
        EXPECT_FALSE(bcryptVerify("correct hors", h));
    }
    EXPECT_NE(a.substr(7, 22), b.substr(7, 22)) << "salt reused";
    EXPECT_EQ(bcryptHash("x", 10).value_or("").substr(0, 7), "$2b$10$");
}

TEST(BcryptTest, EmptyPasswordIsAPasswordLikeAnyOther) {
    std::string empty = hashOf("");
    EXPECT_TRUE(isBcryptForm(empty));
    EXPECT_TRUE(bcryptVerify("", empty));
    EXPECT_FALSE(bcryptVerify("x", empty));
    EXPECT_FALSE(bcryptVerify("", hashOf("x")));
}

TEST(BcryptTest, PasswordWithNulIsNeverHashedNorVerified) {
    // Through the C interface "a\0b" would be the password "a"; it must not pass for it.
    const std::string withNul("a\0b", 3);
    EXPECT_FALSE(bcryptHash(withNul, kCost).has_value());
    EXPECT_FALSE(bcryptHash(std::string(1, '\0'), kCost).has_value());
    EXPECT_FALSE(bcryptVerify(withNul, hashOf("a")));
    EXPECT_FALSE(bcryptVerify(std::string("\0", 1), hashOf("")));
}

TEST(BcryptTest, CostOutsideTheBcryptRangeIsRefused) {
    for (int cost : {-1, 0, 3, 32}) {
        SCOPED_TRACE(cost);
        EXPECT_FALSE(bcryptHash("pw", cost).has_value());
    }
}

TEST(BcryptTest, LongPasswordsHashAndOnlyTheFirst72BytesCount) {
    // libxcrypt alone refuses passwords of 512 bytes and more.
    const std::string longPw(600, 'p');
    std::string h = hashOf(longPw);
    EXPECT_TRUE(bcryptVerify(longPw, h));
    EXPECT_TRUE(bcryptVerify(longPw.substr(0, 72), h));
    EXPECT_FALSE(bcryptVerify(longPw.substr(0, 71), h));
}

TEST(BcryptTest, BcryptFormTable) {
    const std::string known = hashOf("known");
    const std::string tail = known.substr(7);  // salt and hash, 53 characters
    ASSERT_EQ(tail.size(), 53u);
    struct Case {
        std::string stored;
        bool form;
    };
    const Case cases[] = {
        {known, true},
        {"$2a$10$" + tail, true},
        {"$2y$12$" + tail, true},
        {"$2b$31$" + tail, true},
        {"$2x$10$" + tail, false},
        {"$2$10$" + tail, false},
        {"$3b$10$" + tail, false},
        {"$2b$4$" + tail + "x", false},
        {"$2b$1a$" + tail, false},
        {"$2b$10" + tail + "x", false},
        {"$2b$10$" + tail.substr(1), false},
        {"$2b$10$" + tail + "x", false},
        {"$2b$10$" + tail.substr(0, 52) + std::string(1, '\0'), false},
        {"$1$abcdefgh$" + std::string(22, 'x'), false},
        {"$6$saltsalt$" + std::string(86, 'x'), false},
        {"$2b$10$", false},
        {"hunter2", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(isBcryptForm(c.stored), c.form);
    }
}

TEST(BcryptTest, VerifiesTheA2AndY2FormsOfAHash) {
    const std::string b = hashOf("swordfish");
    for (char variant : {'a', 'y'}) {
        std::string v = b;
        v[2] = variant;
        SCOPED_TRACE(v);
        EXPECT_TRUE(bcryptVerify("swordfish", v));
        EXPECT_FALSE(bcryptVerify("Swordfish", v));
    }
    // libxcrypt would accept this one too; it is not a form we take as a hash.
    std::string x = b;
    x[2] = 'x';
    EXPECT_FALSE(bcryptVerify("swordfish", x));
}

TEST(BcryptTest, OtherCryptFormatsAndDamagedHashesNeverVerify) {
    // A sha-crypt hash that libxcrypt itself would verify: bcryptVerify must leave it to the plain-text path.
    crypt_data data{};
    const char* sha = crypt_rn("pw", "$6$saltsalt$", &data, sizeof data);
    ASSERT_NE(sha, nullptr);
    EXPECT_FALSE(bcryptVerify("pw", sha));

    std::string h = hashOf("pw");
    std::string damaged = h;
    damaged.back() = damaged.back() == 'a' ? 'b' : 'a';
    EXPECT_FALSE(bcryptVerify("pw", damaged));
    EXPECT_FALSE(bcryptVerify("pw", "$2b$99$" + h.substr(7)));  // cost libxcrypt refuses
    EXPECT_FALSE(bcryptVerify("pw", "pw"));                      // plain text is not compared here
}

TEST(BcryptTest, ConstantTimeEqualsTable) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"secret", "secret", true},
        {"secret", "Secret", false},
        {"secret", "secreT", false},
        {"secret", "secret ", false},
        {"", "x", false},
        {std::string("a\0b", 3), std::string("a\0c", 3), false},
        {std::string("a\0b", 3), std::string("a\0b", 3), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(constantTimeEquals(c.a, c.b), c.equal);
        EXPECT_EQ(constantTimeEquals(c.b, c.a), c.equal);
    }
}

// ---- the pool ---------------------------------------------------------------------------------------------

struct Outcome {
    std::atomic<int> done{0};
    std::atomic<int> wrong{0};
    std::atomic<int> errors{0};
};

auto record(Outcome& o) {
    return [&o](std::exception_ptr e) {
        if (e) ++o.errors;
    };
}

asio::awaitable<void> hashAndCheck(BcryptPool& pool, std::string pw, std::thread::id loopThread, Outcome& o) {
    auto ex = co_await asio::this_coro::executor;
    auto h = co_await pool.hash(pw, kCost);
    // Every resumption must come back on the loop that made the call.
    if (std::this_thread::get_id() != loopThread || !h || !isBcryptForm(*h)) ++o.wrong;
    if (h) {
        if (!co_await pool.verify(pw, *h)) ++o.wrong;
        if (std::this_thread::get_id() != loopThread) ++o.wrong;
        if (co_await pool.verify(pw + "!", *h)) ++o.wrong;
        if (co_await pool.verify(pw + std::string(1, '\0'), *h)) ++o.wrong;
    }
    if (std::this_thread::get_id() != loopThread || co_await asio::this_coro::executor != ex) ++o.wrong;
    ++o.done;
}

TEST(BcryptPoolTest, ManyConcurrentCallersThroughAQueueOfOneAllGetTheirResults) {
    // Two loops share a pool of two workers whose queue holds one job, so nearly every call has to wait for
    // room; each loop runs on its own thread and must get its results back there.
    BcryptPool pool(2, 1);
    constexpr int kPerLoop = 16;
    asio::io_context loopA, loopB;
    Outcome outcome;
    std::thread::id idA, idB;
    std::thread ta([&] {
        idA = std::this_thread::get_id();
        for (int i = 0; i < kPerLoop; ++i)
            asio::co_spawn(loopA, hashAndCheck(pool, "a-" + std::to_string(i), idA, outcome), record(outcome));
        loopA.run();
    });
    std::thread tb([&] {
        idB = std::this_thread::get_id();
        for (int i = 0; i < kPerLoop; ++i)
            asio::co_spawn(loopB, hashAndCheck(pool, "b-" + std::to_string(i), idB, outcome), record(outcome));
        loopB.run();
    });
    ta.join();
    tb.join();
    // run() returned on both loops only after every caller finished: the pending jobs kept the loops alive.
    EXPECT_EQ(outcome.done, 2 * kPerLoop);
    EXPECT_EQ(outcome.wrong, 0);
    EXPECT_EQ(outcome.errors, 0);
}

TEST(BcryptPoolTest, AFullPoolAnswersTheFailureValueAtOnce) {
    // One worker held busy by the first job, a queue of one and room for one more caller to wait: the fourth
    // and fifth callers are not kept waiting but get the failure value before the worker is free again.
    BcryptPool pool(1, 1, 1);
    asio::io_context loop;
    auto guard = asio::make_work_guard(loop);
    std::thread loopThread([&] { loop.run(); });
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<int> results(5, -2);
    std::promise<void> refusedAnswered;
    auto call = [&](int i) -> asio::awaitable<void> {
        results[i] = co_await pool.run(
            [&, i] {
                if (i == 0) {
                    started.set_value();
                    released.wait();
                }
                return i;
            },
            -1);
        if (i == 4) refusedAnswered.set_value();
    };
    asio::co_spawn(loop, call(0), asio::detached);
    started.get_future().wait();  // the worker holds job 0: nothing leaves the queue until it is released
    asio::post(loop, [&] {
        for (int i = 1; i < 5; ++i) asio::co_spawn(loop, call(i), asio::detached);
    });
    ASSERT_EQ(refusedAnswered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "a caller beyond the bound waits";
    asio::post(loop, [&] { EXPECT_EQ(results, (std::vector<int>{-2, -2, -2, -1, -1})); });
    release.set_value();
    guard.reset();
    loopThread.join();
    EXPECT_EQ(results, (std::vector<int>{0, 1, 2, -1, -1}));
}

TEST(BcryptPoolTest, ShutdownOrDestructionCompletesEveryPendingCaller) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destructor" : "shutdown()");
        auto pool = std::make_unique<BcryptPool>(1, 1);
        BcryptPool* raw = pool.get();
        asio::io_context loop;
        Outcome outcome;
        constexpr int kCallers = 8;
        for (int i = 0; i < kCallers; ++i) {
            asio::co_spawn(
                loop,
                [&, i]() -> asio::awaitable<void> {
                    std::string pw = "pw" + std::to_string(i);
                    auto h = co_await raw->hash(pw, kCost);
                    // A job that had started is finished; one that had not is cancelled with no hash.
                    if (h && !bcryptVerify(pw, *h)) ++outcome.wrong;
                    ++outcome.done;
                },
                record(outcome));
        }
        // Runs after every caller has handed in its job, so shutdown meets a full queue and waiting callers.
        asio::co_spawn(
            loop,
            [&]() -> asio::awaitable<void> {
                if (destroy) {
                    pool.reset();
                } else {
                    raw->shutdown();
                    raw->shutdown();  // idempotent
                    if (co_await raw->hash("late", kCost)) ++outcome.wrong;
                    if (co_await raw->verify("pw0", bcryptHash("pw0", kCost).value())) ++outcome.wrong;
                }
                co_return;
            },
            record(outcome));
        loop.run();
        EXPECT_EQ(outcome.done, kCallers);
        EXPECT_EQ(outcome.wrong, 0);
        EXPECT_EQ(outcome.errors, 0);
    }
}

}  // namespace
