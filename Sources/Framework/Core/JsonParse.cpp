#include "Framework/Core/JsonParse.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <charconv>
#include <string>

namespace fw::json {

namespace {

namespace bj = boost::json;
using boost::system::error_code;

// The handler of Boost.JSON's own parser, except for fractional numbers: their text is read again with
// std::from_chars, which rounds correctly.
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
