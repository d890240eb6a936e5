#pragma once
// Parsing of request bodies into Boost.JSON values, with every fractional number read as the nearest double
// to its text. Boost.JSON 1.81's own number reading can land one step off the nearest double, so a value a
// client read from an answer and sent back would be stored changed.

#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>
#include <string_view>

namespace fw::json {

// The document in `text`, or null with `ec` set; the same documents and limits as boost::json::parse.
boost::json::value parseExact(std::string_view text, boost::system::error_code& ec);

}  // namespace fw::json
