#pragma once
// Password hashing with bcrypt (libxcrypt), and its use on a worker pool off the event loops: one hash takes
// milliseconds to hundreds of milliseconds by design, far too long to hold a loop thread.

#include "Framework/Core/WorkerPool.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// A secret text (a password) in one heap block that moves by pointer, so that moving it leaves no copy
// behind, and whose bytes are wiped when it is released, whichever way its owner ends.
class SecretText {
public:
    // Takes the text and wipes what the source string may still hold after the move (a short string's bytes
    // stay in its own buffer).
    explicit SecretText(std::string&& text);
    SecretText(SecretText&&) noexcept = default;
    SecretText& operator=(SecretText&&) noexcept = default;

    std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }

private:
    struct Wipe {
        void operator()(std::string* text) const noexcept;
    };
    std::unique_ptr<std::string, Wipe> text_;
};

namespace detail {
// Test hook: when set, called with a secret's bytes right after they are wiped and before they are freed.
extern std::atomic<void (*)(std::string_view wiped)> secretWiped;
}  // namespace detail

// Hashing and verification on a worker pool, off the event loops. A job refused because the pool is full, or
// cancelled by shutdown, answers the failure value (nullopt, false); the password it held is wiped as that of
// a job that ran.
class PasswordHasher {
public:
    PasswordHasher(std::size_t threads, std::size_t capacity) : pool_(threads, capacity) {}

    boost::asio::awaitable<std::optional<std::string>> hash(std::string password, int cost);
    boost::asio::awaitable<bool> verify(std::string password, std::string stored);

    // Cancels the jobs not yet started and joins the workers (WorkerPool::shutdown).
    void shutdown() { pool_.shutdown(); }

    // The workers the jobs run on, for work that must queue beside them.
    WorkerPool& pool() { return pool_; }

private:
    WorkerPool pool_;
};

}  // namespace fw::crypto
