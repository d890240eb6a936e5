// Percent-decoding and path splitting against their plain rules: "%" and two hex digits is one byte, any
// other "%" stays; a path splits at "/" into its non-empty segments, each decoded and checked for UTF-8.

#include "Framework/Http/Router.hpp"
#include "Fuzz/FuzzCheck.hpp"

#include <cctype>
#include <string>
#include <vector>

namespace {

// Gives 0 to 15 for a hex digit in either letter case and -1 for anything else, so a caller tests
// for >= 0 before using the value. The casts are needed because the <cctype> functions are
// undefined for a negative char.
int hex(char c) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return -1;
    return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
}

std::string referenceDecode(std::string_view s, bool plusAsSpace) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        // The length test comes first, so both lookaheads stay inside the text. Output is never
        // decoded again: "%2541" gives "%41".
        if (s[i] == '%' && s.size() - i >= 3 && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
            i += 3;
        } else {
            out.push_back(plusAsSpace && s[i] == '+' ? ' ' : s[i]);
            ++i;
        }
    }
    return out;
}

std::string encodeEveryByte(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned char so that c >> 4 is an index from 0 to 15 for bytes above 0x7F too:
    // 0xE9 becomes "%E9".
    for (unsigned char c : bytes) {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzzref::text(data, size);
    for (bool plus : {false, true})
        FUZZ_CHECK(fw::http::percentDecode(input, plus) == referenceDecode(input, plus), "decodes otherwise");
    FUZZ_CHECK(fw::http::percentDecode(encodeEveryByte(input)) == input, "an encoded byte does not come back");

    std::vector<std::string_view> raw;
    // Splitting comes before decoding, so "%2F" stays inside its segment. For "/a//b" the empty
    // stretches at 0 and 3 are skipped, "a" and "b" are kept, and start ends at 6, past the size
    // of 5.
    for (std::size_t start = 0; start <= input.size();) {
        std::size_t slash = input.find('/', start);
        if (slash == std::string_view::npos) slash = input.size();
        if (slash > start) raw.push_back(input.substr(start, slash - start));
        start = slash + 1;
    }
    const auto segments = fw::http::splitPath(input);
    FUZZ_CHECK(segments.size() == raw.size(), "another number of segments");
    for (std::size_t i = 0; i < raw.size(); ++i) {
        FUZZ_CHECK(segments[i].value == referenceDecode(raw[i], false), "a segment decodes otherwise");
        FUZZ_CHECK(segments[i].valid == fuzzref::isUtf8(segments[i].value), "a segment's UTF-8 flag is wrong");
        FUZZ_CHECK(!segments[i].value.empty(), "an empty segment");
    }
    return 0;
}
