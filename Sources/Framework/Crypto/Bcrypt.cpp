#include "Framework/Crypto/Bcrypt.hpp"

#include <crypt.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace fw::crypto {

namespace asio = boost::asio;

namespace {

// bcrypt reads at most 72 bytes of the password; libxcrypt on the other hand refuses passwords of
// CRYPT_MAX_PASSPHRASE_SIZE bytes or more. Handing it only the bytes bcrypt reads gives the same hash for
// every length and no failure for long ones.
constexpr std::size_t kBcryptKeyBytes = 72;

bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// crypt_rn's work area: 32 KiB, too big for a coroutine-friendly stack frame, wiped after use because it held
// the password.
struct CryptArea {
    crypt_data data{};
    ~CryptArea() { OPENSSL_cleanse(&data, sizeof data); }
};

// The password as a NUL-terminated C string of the bytes bcrypt reads, wiped afterwards.
struct Phrase {
    char text[kBcryptKeyBytes + 1]{};
    explicit Phrase(std::string_view password) {
        std::size_t n = std::min(password.size(), kBcryptKeyBytes);
        std::memcpy(text, password.data(), n);
        text[n] = '\0';
    }
    ~Phrase() { OPENSSL_cleanse(text, sizeof text); }
};

// Result of crypt_rn over the setting (a fresh salt or a stored hash), or empty on failure.
std::string runCrypt(std::string_view password, const char* setting) {
    Phrase phrase(password);
    auto area = std::make_unique<CryptArea>();
    const char* out = crypt_rn(phrase.text, setting, &area->data, static_cast<int>(sizeof area->data));
    if (!out || out[0] == '*') return {};
    return std::string(out);
}

}  // namespace

std::optional<std::string> bcryptHash(std::string_view password, int cost) {
    if (hasNul(password)) return std::nullopt;
    // Cost 0 would make libxcrypt pick its own default; the caller's choice must be explicit.
    if (cost < 4 || cost > 31) return std::nullopt;
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // No random bytes of our own: libxcrypt then draws the salt from the operating system.
    if (!crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting, sizeof setting))
        return std::nullopt;
    std::string hash = runCrypt(password, setting);
    if (!isBcryptForm(hash)) return std::nullopt;
    return hash;
}

bool isBcryptForm(std::string_view s) {
    if (s.size() != 60) return false;
    if (s[0] != '$' || s[1] != '2' || (s[2] != 'a' && s[2] != 'b' && s[2] != 'y') || s[3] != '$') return false;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!digit(s[4]) || !digit(s[5]) || s[6] != '$') return false;
    // A NUL could not reach libxcrypt intact; such a value is no hash.
    return s.find('\0', 7) == std::string_view::npos;
}

bool bcryptVerify(std::string_view password, std::string_view stored) {
    if (hasNul(password) || !isBcryptForm(stored)) return false;
    std::string setting(stored);  // NUL-terminated copy for the C interface
    std::string computed = runCrypt(password, setting.c_str());
    return constantTimeEquals(computed, stored);
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// ---- SecretText and PasswordHasher ------------------------------------------------------------------------

namespace detail {
std::atomic<void (*)(std::string_view)> secretWiped{nullptr};
}

SecretText::SecretText(std::string&& text) : text_(new std::string(std::move(text))) {
    // A long string's buffer moved with it; a short one's bytes were copied and are still in `text`.
    text.resize(text.capacity());
    OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

void SecretText::Wipe::operator()(std::string* text) const noexcept {
    OPENSSL_cleanse(text->data(), text->size());
    if (auto hook = detail::secretWiped.load()) hook(*text);
    delete text;
}

asio::awaitable<std::optional<std::string>> PasswordHasher::hash(std::string password, int cost) {
    auto work = [secret = SecretText(std::move(password)), cost] { return bcryptHash(secret.view(), cost); };
    std::optional<std::string> failure;
    co_return co_await pool_.run(std::move(work), std::move(failure));
}

asio::awaitable<bool> PasswordHasher::verify(std::string password, std::string stored) {
    auto work = [secret = SecretText(std::move(password)), stored = std::move(stored)] {
        return bcryptVerify(secret.view(), stored);
    };
    co_return co_await pool_.run(std::move(work), false);
}

}  // namespace fw::crypto
