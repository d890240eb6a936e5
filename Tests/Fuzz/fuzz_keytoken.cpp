// Opening of key tokens: arbitrary text opens only when it is a box sealed under the key; what is sealed
// opens to the same text (when that is UTF-8); a box with any bit changed, or cut short, never opens; and no
// key setting but a base64 AES key opens anything.

#include "App/Controllers/GlobalFunctions/EncryptionController/CustomCrypto.hpp"
#include "Framework/Core/Log.hpp"
#include "Fuzz/FuzzCheck.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr std::size_t kNonce = 12, kTag = 16;

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::string> unbase64(std::string_view text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    std::size_t fill = 0;
    while (fill < 2 && fill < text.size() && text[text.size() - 1 - fill] == '=') ++fill;
    out.resize(static_cast<std::size_t>(n) - fill);
    return out;
}

// nonce || ciphertext || tag, as the service's clients seal it.
std::string seal(const std::string& key, const std::string& nonce, std::string_view plain) {
    const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_gcm() : key.size() == 24 ? EVP_aes_192_gcm() : EVP_aes_256_gcm();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string box = nonce;
    box.resize(kNonce + plain.size() + kTag);
    int len = 0;
    EVP_EncryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(nonce.data()));
    if (!plain.empty())
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(box.data()) + kNonce, &len,
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(box.data()) + kNonce + len, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag), box.data() + kNonce + plain.size());
    EVP_CIPHER_CTX_free(ctx);
    return box;
}

std::optional<std::string> open(const std::string& token) {
    try {
        return CustomCrypto::DecryptString(token);
    } catch (const CryptoError&) {
        return std::nullopt;
    }
}

void useKey(const std::string& key) { ::setenv("API_KEY", base64(key).c_str(), 1); }

const std::string kFixedKey(32, '\x5a');

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // "Invalid Base64 key data" for every bad key would drown the fuzzer's own output.
    fw::log::setLineHook([](fw::log::Level, std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: {
            // Any text as a token under a fixed key.
            useKey(kFixedKey);
            const std::string token = in.ConsumeRemainingBytesAsString();
            if (auto plain = open(token)) {
                FUZZ_CHECK(fuzzref::isStrictBase64(token), "a token that is not strict base64 opens");
                FUZZ_CHECK(fuzzref::isUtf8(*plain), "opens to text that is not UTF-8");
                const auto box = unbase64(token);
                FUZZ_CHECK(box && box->size() == kNonce + plain->size() + kTag, "the box has another size");
                FUZZ_CHECK(seal(kFixedKey, box->substr(0, kNonce), *plain) == *box, "opens a box not sealed so");
            }
            break;
        }
        case 1: {
            const std::size_t keySize = std::size_t{16} + 8 * in.ConsumeIntegralInRange(0, 2);
            const std::string key = in.ConsumeBytesAsString(keySize);
            const std::string nonce = in.ConsumeBytesAsString(kNonce);
            const auto flip = in.ConsumeIntegral<std::uint32_t>();
            const bool tamper = in.ConsumeBool();
            const std::string plain = in.ConsumeRemainingBytesAsString();
            if (key.size() != keySize || nonce.size() != kNonce) return 0;
            useKey(key);
            std::string box = seal(key, nonce, plain);
            auto opened = open(base64(box));
            if (fuzzref::isUtf8(plain))
                FUZZ_CHECK(opened && *opened == plain, "a sealed text does not open to itself");
            else
                FUZZ_CHECK(!opened, "opens to text that is not UTF-8");
            if (tamper) {
                // Any one bit changed, in nonce, ciphertext or tag.
                const std::size_t bit = flip % (box.size() * 8);
                box[bit / 8] = static_cast<char>(box[bit / 8] ^ (1 << (bit % 8)));
                FUZZ_CHECK(!open(base64(box)), "a tampered box opens");
            } else {
                FUZZ_CHECK(!open(base64(box.substr(0, box.size() - 1 - flip % box.size()))), "a cut box opens");
            }
            break;
        }
        default: {
            // Any key setting: a good token under the fixed key opens only when the setting is that key.
            const std::string setting = in.ConsumeRandomLengthString(64);
            ::setenv("API_KEY", setting.c_str(), 1);
            const std::string token = base64(seal(kFixedKey, std::string(kNonce, '\1'), "42"));
            const bool opens = open(token).has_value();
            const std::string_view seen(setting.c_str());  // what the environment holds
            FUZZ_CHECK(opens == (fuzzref::isStrictBase64(seen) && unbase64(seen) == kFixedKey), "opens under another key");
            break;
        }
    }
    return 0;
}
