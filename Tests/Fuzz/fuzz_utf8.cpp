// UTF-8 validation against a decoder that checks every code point for its shortest form and its range.

#include "Framework/Core/Text.hpp"
#include "Fuzz/FuzzCheck.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzzref::text(data, size);
    const bool valid = fw::text::isValidUtf8(input);
    FUZZ_CHECK(valid == fuzzref::isUtf8(input), "disagrees with the reference decoder");
    // Every prefix that ends between two code points of valid text is valid too.
    if (valid && size > 0) {
        std::size_t cut = data[0] % size;
        while (cut > 0 && (data[cut] & 0xC0) == 0x80) --cut;
        FUZZ_CHECK(fw::text::isValidUtf8(input.substr(0, cut)), "a whole-code-point prefix is refused");
    }
    return 0;
}
