#include "App/Controllers/GlobalFunctions/EncryptionController/CustomCrypto.hpp"

#include "Framework/Core/Log.hpp"
#include "Framework/Core/Text.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using Bytes = std::string;

// Wipes its bytes when it goes out of scope; holds the key so that it does not linger in freed memory.
struct SecretBytes {
    Bytes bytes;
    ~SecretBytes() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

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

    const auto* nonce = reinterpret_cast<const unsigned char*>(box.data());
    const auto* ct = nonce + kNonceSize;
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
    if (EVP_DecryptInit_ex2(ctx.c, cipher, reinterpret_cast<const unsigned char*>(key.data()), nonce, nullptr) != 1)
        return std::nullopt;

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
    if (!fw::text::decodeBase64(keyText, key.bytes)) {
        fw::log::requestLogger().error("Invalid Base64 key data");
        throw CryptoError::badRequest();
    }

    Bytes box;
    if (!fw::text::decodeBase64(input, box)) throw CryptoError::badRequest();

    std::optional<std::string> plain = open(key.bytes, box);
    if (!plain) throw CryptoError::badRequest();
    if (!fw::text::isValidUtf8(*plain)) {
        OPENSSL_cleanse(plain->data(), plain->size());
        throw CryptoError::badRequest();
    }
    return std::move(*plain);
}
