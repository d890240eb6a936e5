#pragma once
// Opening of key tokens: the AES-GCM sealed boxes that clients put in the path to name a record.

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

// The one error that leaves CustomCrypto. It carries nothing: a caller only needs to know that the token
// could not be turned into text, never why.
class CryptoError : public std::exception {
public:
    enum class Case { badRequest };

    static CryptoError badRequest() noexcept { return CryptoError(Case::badRequest); }

    Case value() const noexcept { return value_; }
    const char* what() const noexcept override { return "badRequest"; }

    friend bool operator==(const CryptoError& a, const CryptoError& b) noexcept { return a.value_ == b.value_; }

private:
    explicit CryptoError(Case c) noexcept : value_(c) {}
    Case value_;
};

template <>
struct std::hash<CryptoError> {
    std::size_t operator()(const CryptoError& e) const noexcept {
        return std::hash<int>{}(static_cast<int>(e.value()));
    }
};

class CustomCrypto {
public:
    CustomCrypto() = delete;

    // Opens a key token (standard base64 of nonce || ciphertext || tag) with the key that API_KEY holds at
    // the moment of the call and returns its UTF-8 plain text. Throws CryptoError::badRequest() for every
    // failure. Stateless and lock-free; safe to call from any number of threads at once.
    static std::string DecryptString(std::string_view input);
};
