#include "App/Controllers/GlobalFunctions/EncryptionController/CustomCrypto.hpp"

#include "Framework/Core/Log.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using Bytes = std::vector<unsigned char>;

// Wipes its bytes when it goes out of scope; holds the key so that it does not linger in freed memory.
struct SecretBytes {
    Bytes bytes;
    ~SecretBytes() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

// Value of a standard base64 letter, or -1.
constexpr int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict standard base64: whole groups of four, the RFC 4648 alphabet, "=" only as the fill of the last group
// (at most two). Blanks, line breaks and the URL-safe letters are refused, which the OpenSSL decoders do not do.
bool decodeBase64(std::string_view text, Bytes& out) {
    out.clear();
    if (text.size() % 4 != 0) return false;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int fill = 0;
        for (int k = 0; k < 4; ++k) {
            unsigned char c = static_cast<unsigned char>(text[i + k]);
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++fill;
                continue;
            }
            if (fill > 0) return false;  // a letter after the fill
            v[k] = base64Value(c);
            if (v[k] < 0) return false;
        }
        std::uint32_t group = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                              (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
        out.push_back(static_cast<unsigned char>(group >> 16));
        if (fill < 2) out.push_back(static_cast<unsigned char>(group >> 8));
        if (fill < 1) out.push_back(static_cast<unsigned char>(group));
    }
    return true;
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const unsigned char* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (n - i < len) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if ((s[i + k] & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// The three GCM ciphers, fetched once per thread: an explicit fetch spares OpenSSL the implicit lookup that
// every init with a legacy cipher pointer would do, and keeping it per thread keeps the call free of locks.
struct Ciphers {
    std::array<EVP_CIPHER*, 3> gcm{};
    Ciphers() {
        gcm[0] = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
        gcm[1] = EVP_CIPHER_fetch(nullptr, "AES-192-GCM", nullptr);
        gcm[2] = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    }
    ~Ciphers() {
        for (EVP_CIPHER* c : gcm) EVP_CIPHER_free(c);
    }
    Ciphers(const Ciphers&) = delete;
    Ciphers& operator=(const Ciphers&) = delete;
};

const EVP_CIPHER* cipherForKey(std::size_t keySize) {
    thread_local Ciphers ciphers;
    switch (keySize) {
        case 16: return ciphers.gcm[0];
        case 24: return ciphers.gcm[1];
        case 32: return ciphers.gcm[2];
        default: return nullptr;
    }
}

std::optional<std::string> open(const Bytes& key, const Bytes& box) {
    const EVP_CIPHER* cipher = cipherForKey(key.size());
    if (!cipher) return std::nullopt;
    if (box.size() < kNonceSize + kTagSize) return std::nullopt;
    const std::size_t ctSize = box.size() - kNonceSize - kTagSize;
    if (ctSize > static_cast<std::size_t>(INT_MAX)) return std::nullopt;

    const unsigned char* nonce = box.data();
    const unsigned char* ct = box.data() + kNonceSize;
    unsigned char tag[kTagSize];
    std::copy(box.end() - kTagSize, box.end(), tag);

    // One context per thread, reset (and so wiped) after every use: creating one per call costs more than
    // the decryption of a short token.
    struct ThreadCtx {
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        ~ThreadCtx() { EVP_CIPHER_CTX_free(c); }
    };
    thread_local ThreadCtx threadCtx;
    struct ResetAfterUse {
        EVP_CIPHER_CTX* c;
        ~ResetAfterUse() {
            if (c) EVP_CIPHER_CTX_reset(c);
        }
    };
    if (!threadCtx.c) return std::nullopt;
    ResetAfterUse ctx{threadCtx.c};
    // 12 bytes is the default GCM IV length, so no parameter is needed for it.
    if (EVP_DecryptInit_ex2(ctx.c, cipher, key.data(), nonce, nullptr) != 1) return std::nullopt;

    std::string plain(ctSize, '\0');
    int len = 0;
    if (ctSize > 0 &&
        EVP_DecryptUpdate(ctx.c, reinterpret_cast<unsigned char*>(plain.data()), &len, ct,
                          static_cast<int>(ctSize)) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    if (EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    int finalLen = 0;
    // GCM writes nothing in the final step; the end of the buffer is a safe place for it anyway.
    if (EVP_DecryptFinal_ex(ctx.c, reinterpret_cast<unsigned char*>(plain.data()) + len, &finalLen) != 1 ||
        static_cast<std::size_t>(len + finalLen) != ctSize) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

}  // namespace

std::string CustomCrypto::DecryptString(std::string_view input) {
    // Read on every call: the key in the environment is the only source of truth, nothing is cached.
    const char* keyText = std::getenv("API_KEY");
    if (!keyText) throw CryptoError::badRequest();

    SecretBytes key;
    if (!decodeBase64(keyText, key.bytes)) {
        fw::log::requestLogger().error("Invalid Base64 key data");
        throw CryptoError::badRequest();
    }

    Bytes box;
    if (!decodeBase64(input, box)) throw CryptoError::badRequest();

    std::optional<std::string> plain = open(key.bytes, box);
    if (!plain) throw CryptoError::badRequest();
    if (!isValidUtf8(reinterpret_cast<const unsigned char*>(plain->data()), plain->size())) {
        OPENSSL_cleanse(plain->data(), plain->size());
        throw CryptoError::badRequest();
    }
    return std::move(*plain);
}
