#pragma once
// Parsing of request bodies into Boost.JSON values, with every fractional number read as the nearest double
// to its text. Boost.JSON 1.81's own number reading can land one step off the nearest double, so a value a
// client read from an answer and sent back would be stored changed.
//
// A number written with a fraction or an exponent whose text is exactly an integer that a double holds
// ("3.0", "1e2", "-5.000", "2.5e1") is kept as that integer, as if it had been written plainly: an integer
// member takes it, and a floating-point member reads the same double it would have read anyway. Every other
// such number is a double, which no integer member takes, even when the double is integral: the double
// nearest to "4503599627370496.3" or "9007199254740993.0" is an integer, but not the one written. The
// decision is made from the text alone (its digits, fraction digits and exponent), never from a rounded
// value. Read a document's numbers through integerIn and numberAsDouble below: a negative zero written so
// ("-0.0") is the integer 0 to the one and -0.0 to the other.

#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace fw::json {

// The document in `text`, or null with `ec` set; the same documents and limits as boost::json::parse.
boost::json::value parseExact(std::string_view text, boost::system::error_code& ec);

// The integer that a number of such a document is, when it lies in [min, max]; none for a number that is no
// integer (or not exactly one), one out of the range, and every other kind.
inline std::optional<std::int64_t> integerIn(const boost::json::value& v, std::int64_t min, std::int64_t max) {
    std::int64_t i;
    if (v.is_int64()) {
        i = v.get_int64();
    } else if (v.is_uint64()) {
        // Above INT64_MAX, or the negative zero (which parseExact alone makes a uint64 0).
        if (v.get_uint64() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        i = static_cast<std::int64_t>(v.get_uint64());
    } else {
        return std::nullopt;
    }
    if (i < min || i > max) return std::nullopt;
    return i;
}

// A number of such a document as a double (the nearest to its text; may be infinite); none for other kinds.
inline std::optional<double> numberAsDouble(const boost::json::value& v) {
    if (v.is_double()) return v.get_double();
    if (v.is_int64()) return static_cast<double>(v.get_int64());
    if (v.is_uint64()) return v.get_uint64() == 0 ? -0.0 : static_cast<double>(v.get_uint64());
    return std::nullopt;
}

}  // namespace fw::json
