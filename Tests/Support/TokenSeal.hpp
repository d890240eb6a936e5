#pragma once
// Client side of key tokens, for tests and tools: seals a plain text into base64(nonce || ciphertext || tag)
// with AES-GCM under a base64 key, the way the product's clients build them.

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tokenseal {

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

}  // namespace tokenseal

inline std::string base64Encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t g = (std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16) |
                          (std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                          std::uint32_t(static_cast<unsigned char>(bytes[i + 2]));
        out += kAlphabet[(g >> 18) & 63];
        out += kAlphabet[(g >> 12) & 63];
        out += kAlphabet[(g >> 6) & 63];
        out += kAlphabet[g & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t g = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) g |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += kAlphabet[(g >> 18) & 63];
        out += kAlphabet[(g >> 12) & 63];
        out += rest == 2 ? kAlphabet[(g >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Decodes well-formed standard base64; throws std::invalid_argument on anything else.
inline std::string base64Decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) throw std::invalid_argument("base64 text length is not a multiple of four");
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int fill = 0;
        std::uint32_t g = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            int v = 0;
            if (c == '=' && last && k >= 2) {
                ++fill;
            } else {
                v = value(c);
                if (v < 0 || fill > 0) throw std::invalid_argument("not base64 text");
            }
            g = (g << 6) | std::uint32_t(v);
        }
        out += static_cast<char>(g >> 16);
        if (fill < 2) out += static_cast<char>((g >> 8) & 0xFF);
        if (fill < 1) out += static_cast<char>(g & 0xFF);
    }
    return out;
}

// The raw sealed box nonce || ciphertext || tag under raw key bytes (16, 24 or 32 of them). An empty nonce
// argument draws a random one; tests pass a fixed nonce only where they need a reproducible box.
inline std::string sealBox(std::string_view plain, std::string_view rawKey, std::string_view nonce = {}) {
    const EVP_CIPHER* cipher = rawKey.size() == 16   ? EVP_aes_128_gcm()
                               : rawKey.size() == 24 ? EVP_aes_192_gcm()
                               : rawKey.size() == 32 ? EVP_aes_256_gcm()
                                                     : nullptr;
    if (!cipher) throw std::invalid_argument("AES key must be 16, 24 or 32 bytes");
    std::string box(tokenseal::kNonceSize + plain.size() + tokenseal::kTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(box.data());
    if (nonce.empty()) {
        if (RAND_bytes(out, static_cast<int>(tokenseal::kNonceSize)) != 1) throw std::runtime_error("RAND_bytes");
    } else {
        if (nonce.size() != tokenseal::kNonceSize) throw std::invalid_argument("nonce must be 12 bytes");
        nonce.copy(box.data(), tokenseal::kNonceSize);
    }
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    int total = 0;
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(rawKey.data()),
                           out) != 1 ||
        (!plain.empty() &&
         EVP_EncryptUpdate(ctx.get(), out + tokenseal::kNonceSize, &len,
                           reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1))
        throw std::runtime_error("AES-GCM seal failed");
    total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), out + tokenseal::kNonceSize + total, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tokenseal::kTagSize),
                            out + tokenseal::kNonceSize + plain.size()) != 1)
        throw std::runtime_error("AES-GCM seal failed");
    return box;
}

// A key token: base64 of the sealed box under the key given as base64 text (the form API_KEY holds).
inline std::string sealToken(std::string_view plain, std::string_view base64Key) {
    return base64Encode(sealBox(plain, base64Decode(base64Key)));
}
