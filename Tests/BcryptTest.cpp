#include "Framework/Crypto/Bcrypt.hpp"

#include "Support/PoolTesting.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <crypt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using fw::crypto::bcryptHash;
using fw::crypto::bcryptVerify;
using fw::crypto::PasswordHasher;
using testing_support::BlockedWorkers;
using testing_support::LoopThread;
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

asio::awaitable<void> hashAndCheck(PasswordHasher& pool, std::string pw, std::thread::id loopThread, Outcome& o) {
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

TEST(PasswordHasherTest, ManyConcurrentCallersOnTwoLoopsAllGetTheirResultsOnTheirOwnLoop) {
    // Two loops share two workers, so nearly every call waits in the queue; each loop runs on its own thread
    // and must get its results back there.
    constexpr int kPerLoop = 16;
    PasswordHasher hasher(2, 2 * kPerLoop);
    asio::io_context loopA, loopB;
    Outcome outcome;
    std::thread::id idA, idB;
    std::thread ta([&] {
        idA = std::this_thread::get_id();
        for (int i = 0; i < kPerLoop; ++i)
            asio::co_spawn(loopA, hashAndCheck(hasher, "a-" + std::to_string(i), idA, outcome), record(outcome));
        loopA.run();
    });
    std::thread tb([&] {
        idB = std::this_thread::get_id();
        for (int i = 0; i < kPerLoop; ++i)
            asio::co_spawn(loopB, hashAndCheck(hasher, "b-" + std::to_string(i), idB, outcome), record(outcome));
        loopB.run();
    });
    ta.join();
    tb.join();
    // run() returned on both loops only after every caller finished: the pending jobs kept the loops alive.
    EXPECT_EQ(outcome.done, 2 * kPerLoop);
    EXPECT_EQ(outcome.wrong, 0);
    EXPECT_EQ(outcome.errors, 0);
}

// Records each secret the moment it is wiped (its bytes still allocated): its length, and whether any byte
// was left unwiped. Installed for the life of the object.
class WipeLog {
public:
    WipeLog() {
        current_ = this;
        fw::crypto::detail::secretWiped = &onWipe;
    }
    ~WipeLog() {
        fw::crypto::detail::secretWiped = nullptr;
        current_ = nullptr;
    }
    std::vector<std::size_t> lengths() {
        std::lock_guard lock(mutex_);
        auto v = lengths_;
        std::sort(v.begin(), v.end());
        return v;
    }
    int unwiped() {
        std::lock_guard lock(mutex_);
        return unwiped_;
    }

private:
    static void onWipe(std::string_view bytes) {
        std::lock_guard lock(current_->mutex_);
        current_->lengths_.push_back(bytes.size());
        if (bytes.find_first_not_of('\0') != std::string_view::npos) ++current_->unwiped_;
    }
    static inline WipeLog* current_ = nullptr;
    std::mutex mutex_;
    std::vector<std::size_t> lengths_;
    int unwiped_ = 0;
};

TEST(PasswordHasherTest, PasswordsAreWipedWhetherTheirJobRunsIsRefusedOrIsCancelled) {
    // Each password has its own length, so the log tells which were wiped. Lengths above a short string's
    // inline buffer and below it alike.
    const std::string ran(20, 'r'), queuedHash(21, 'q'), queuedVerify(9, 'v'), refused(23, 'x');
    const std::string stored = hashOf("anything");
    WipeLog log;
    PasswordHasher hasher(1, 2);
    LoopThread loop;
    std::jthread stopper;  // joined after the held worker is let go, whatever fails below

    // A job that runs.
    std::promise<std::optional<std::string>> ranHash;
    auto ranAnswer = ranHash.get_future();
    asio::co_spawn(
        loop.ctx, [&]() -> asio::awaitable<void> { ranHash.set_value(co_await hasher.hash(ran, kCost)); },
        asio::detached);
    ASSERT_EQ(ranAnswer.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_TRUE(ranAnswer.get().has_value());

    // With the one worker held: two jobs fill the queue and a third is refused at once.
    BlockedWorkers busy(hasher.pool(), loop.ctx, 1);
    busy.waitStarted();
    std::promise<std::optional<std::string>> cancelledHash, refusedHash;
    std::promise<bool> cancelledVerify;
    auto cancelledHashAnswer = cancelledHash.get_future(), refusedAnswer = refusedHash.get_future();
    auto cancelledVerifyAnswer = cancelledVerify.get_future();
    asio::post(loop.ctx, [&] {
        asio::co_spawn(
            loop.ctx,
            [&]() -> asio::awaitable<void> { cancelledHash.set_value(co_await hasher.hash(queuedHash, kCost)); },
            asio::detached);
        asio::co_spawn(
            loop.ctx,
            [&]() -> asio::awaitable<void> {
                cancelledVerify.set_value(co_await hasher.verify(queuedVerify, stored));
            },
            asio::detached);
        asio::co_spawn(
            loop.ctx,
            [&]() -> asio::awaitable<void> { refusedHash.set_value(co_await hasher.hash(refused, kCost)); },
            asio::detached);
    });
    ASSERT_EQ(refusedAnswer.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_FALSE(refusedAnswer.get().has_value());
    // The refused job's password is gone before its caller resumes.
    EXPECT_EQ(log.lengths(), (std::vector<std::size_t>{ran.size(), refused.size()}));

    // Shutting down cancels the queued jobs (and then waits for the held worker, hence its own thread).
    stopper = std::jthread([&] { hasher.shutdown(); });
    ASSERT_EQ(cancelledHashAnswer.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    ASSERT_EQ(cancelledVerifyAnswer.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_FALSE(cancelledHashAnswer.get().has_value());
    EXPECT_FALSE(cancelledVerifyAnswer.get());
    busy.release();
    stopper.join();
    EXPECT_EQ(log.lengths(),
              (std::vector<std::size_t>{queuedVerify.size(), ran.size(), queuedHash.size(), refused.size()}));
    EXPECT_EQ(log.unwiped(), 0);
}

}  // namespace
