// Strict base64 decoding: accepts exactly the strict grammar, and then decodes as OpenSSL does; whatever
// OpenSSL encodes decodes back to the same bytes.

#include "Framework/Core/Text.hpp"
#include "Fuzz/FuzzCheck.hpp"

#include <openssl/evp.h>

#include <string>
#include <vector>

namespace {

std::string opensslEncode(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// OpenSSL's block decoder, told how many fill letters the text ends with (it counts their zero bytes).
std::string opensslDecode(std::string_view strict) {
    std::vector<unsigned char> out(strict.size() / 4 * 3 + 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(strict.data()),
                                  static_cast<int>(strict.size()));
    FUZZ_CHECK(n >= 0, "OpenSSL refuses strict base64");
    std::size_t fill = 0;
    while (fill < 2 && fill < strict.size() && strict[strict.size() - 1 - fill] == '=') ++fill;
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n) - fill);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzzref::text(data, size);

    // The input as base64 text.
    std::string decoded;
    const bool accepted = fw::text::decodeBase64(input, decoded);
    FUZZ_CHECK(accepted == fuzzref::isStrictBase64(input), "accepts other than the strict grammar");
    if (accepted) FUZZ_CHECK(decoded == opensslDecode(input), "decodes other bytes than OpenSSL");

    // The input as bytes.
    const std::string encoded = opensslEncode(input);
    std::string back;
    FUZZ_CHECK(fw::text::decodeBase64(encoded, back), "refuses what OpenSSL encodes");
    FUZZ_CHECK(back == input, "the round trip changes the bytes");
    return 0;
}
