#include "Framework/Core/JsonParse.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <bit>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace fw::json {

namespace {

namespace bj = boost::json;
using boost::system::error_code;

struct ExactInteger {
    bool negative;
    std::uint64_t magnitude;
};

// The integer that the text of a JSON number is exactly, when its magnitude fits 64 bits and a double holds
// it; none otherwise. The text is one that the parser has already checked against the JSON grammar. Linear
// in the text's length whatever its exponent: the exponent saturates, and only the at most 20 significant
// digits of a fitting integer are ever multiplied out.
std::optional<ExactInteger> exactInteger(std::string_view s) {
    std::size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (negative) ++i;
    const std::size_t intBegin = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    const std::size_t intEnd = i;
    std::size_t fracBegin = i, fracEnd = i;
    if (i < s.size() && s[i] == '.') {
        fracBegin = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        fracEnd = i;
    }
    // Far beyond any exponent that could still give a 20-digit integer, and far from overflowing below.
    constexpr std::int64_t kExponentCap = 1'000'000'000'000;
    std::int64_t exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool down = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) down = s[i++] == '-';
        for (; i < s.size(); ++i)
            if (exponent < kExponentCap) exponent = exponent * 10 + (s[i] - '0');
        if (down) exponent = -exponent;
    }

    // The digits of the integer part and the fraction read as one run; the value is run x 10^(exponent -
    // fraction length).
    const std::size_t intLen = intEnd - intBegin, fracLen = fracEnd - fracBegin, len = intLen + fracLen;
    auto digit = [&](std::size_t k) { return s[k < intLen ? intBegin + k : fracBegin + (k - intLen)]; };
    std::size_t first = 0;
    while (first < len && digit(first) == '0') ++first;
    if (first == len) return ExactInteger{negative, 0};  // every digit zero: "0.000", "-0e5"
    std::size_t last = len - 1;
    while (digit(last) == '0') --last;
    // Without its trailing zeros the run has no factor 10, so the value is an integer exactly when the
    // remaining scale is not negative.
    const std::int64_t scale = exponent - static_cast<std::int64_t>(fracLen) + static_cast<std::int64_t>(len - 1 - last);
    if (scale < 0) return std::nullopt;
    const std::size_t digits = last - first + 1;
    if (digits > 20 || scale > 20 - static_cast<std::int64_t>(digits)) return std::nullopt;  // beyond 64 bits
    std::uint64_t m = 0;
    for (std::size_t k = first; k <= last; ++k)
        if (__builtin_mul_overflow(m, 10u, &m) || __builtin_add_overflow(m, static_cast<unsigned>(digit(k) - '0'), &m))
            return std::nullopt;
    for (std::int64_t k = 0; k < scale; ++k)
        if (__builtin_mul_overflow(m, 10u, &m)) return std::nullopt;
    // A double holds it when its odd part fits the 53-bit significand.
    if ((m >> std::countr_zero(m)) >> 53) return std::nullopt;
    return ExactInteger{negative, m};
}

// The handler of Boost.JSON's own parser, except for fractional numbers: their text is read again, as an
// exact integer where it is one (see the header) and otherwise with std::from_chars, which rounds correctly.
struct ExactHandler {
    static constexpr std::size_t max_object_size = bj::object::max_size();
    static constexpr std::size_t max_array_size = bj::array::max_size();
    static constexpr std::size_t max_key_size = bj::string::max_size();
    static constexpr std::size_t max_string_size = bj::string::max_size();

    bj::value_stack st;
    std::string number;  // the earlier parts of a number split across writes

    ExactHandler(bj::storage_ptr sp, unsigned char* buffer, std::size_t size) : st(std::move(sp), buffer, size) {}

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_object_begin(error_code&) { return true; }
    bool on_object_end(std::size_t n, error_code&) {
        st.push_object(n);
        return true;
    }
    bool on_array_begin(error_code&) { return true; }
    bool on_array_end(std::size_t n, error_code&) {
        st.push_array(n);
        return true;
    }
    bool on_key_part(bj::string_view s, std::size_t, error_code&) {
        st.push_chars(s);
        return true;
    }
    bool on_key(bj::string_view s, std::size_t, error_code&) {
        st.push_key(s);
        return true;
    }
    bool on_string_part(bj::string_view s, std::size_t, error_code&) {
        st.push_chars(s);
        return true;
    }
    bool on_string(bj::string_view s, std::size_t, error_code&) {
        st.push_string(s);
        return true;
    }
    bool on_number_part(bj::string_view s, error_code&) {
        number.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, bj::string_view, error_code&) {
        number.clear();
        st.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, bj::string_view, error_code&) {
        number.clear();
        st.push_uint64(u);
        return true;
    }
    bool on_double(double d, bj::string_view s, error_code&) {
        number.append(s.data(), s.size());
        if (auto n = exactInteger(number)) {
            number.clear();
            constexpr auto kInt64Max = static_cast<std::uint64_t>(INT64_MAX);
            if (!n->negative) {
                if (n->magnitude <= kInt64Max) st.push_int64(static_cast<std::int64_t>(n->magnitude));
                else st.push_uint64(n->magnitude);
                return true;
            }
            if (n->magnitude == 0) {
                st.push_uint64(0);  // the negative zero: integer 0, double -0.0 (integerIn, numberAsDouble)
                return true;
            }
            if (n->magnitude <= kInt64Max + 1) {
                st.push_int64(static_cast<std::int64_t>(0 - n->magnitude));
                return true;
            }
            // Below INT64_MIN: a double, which holds it exactly.
            st.push_double(-static_cast<double>(n->magnitude));
            return true;
        }
        double exact = 0;
        auto [end, err] = std::from_chars(number.data(), number.data() + number.size(), exact);
        // Out of range (1e400, 1e-400) keeps the parser's own value: infinity or zero, as before.
        if (err == std::errc() && end == number.data() + number.size()) d = exact;
        number.clear();
        st.push_double(d);
        return true;
    }
    bool on_bool(bool b, error_code&) {
        st.push_bool(b);
        return true;
    }
    bool on_null(error_code&) {
        st.push_null();
        return true;
    }
    bool on_comment_part(bj::string_view, error_code&) { return true; }
    bool on_comment(bj::string_view, error_code&) { return true; }
};

}  // namespace

boost::json::value parseExact(std::string_view text, error_code& ec) {
    unsigned char temp[BOOST_JSON_STACK_BUFFER_SIZE];
    bj::basic_parser<ExactHandler> p(bj::parse_options{}, bj::storage_ptr(), temp, sizeof temp);
    p.handler().st.reset(bj::storage_ptr());
    std::size_t n = p.write_some(false, text.data(), text.size(), ec);
    if (!ec && n < text.size()) ec = bj::error::extra_data;
    if (ec) return nullptr;
    return p.handler().st.release();
}

}  // namespace fw::json
