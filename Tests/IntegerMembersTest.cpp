// Integer members take a number written with a fraction or an exponent only when its text is exactly an
// integer in the member's range that a double holds; every other number is refused with nothing stored,
// even when the nearest double is an integer (4503599627370496.3) or the text is an integer that a double
// would round (9007199254740993.0). Through the running service for the 64-bit members and the parent ids,
// and on the parsed body for a 32-bit range.

#include "Framework/Core/JsonParse.hpp"
#include "Support/ApiTest.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace json = boost::json;
using namespace testsupport;

namespace {

struct IntegerCase {
    std::string text;
    std::optional<std::int64_t> value;  // none: refused
};

const std::string kZeros = std::string(5000, '0');

// The 64-bit table: the plain forms at the edges, the same integers written otherwise, and the numbers
// that a rounded double would have turned into another integer.
const std::vector<IntegerCase>& int64Cases() {
    static const std::vector<IntegerCase> cases = {
        {"3.0", 3},
        {"1e2", 100},
        {"1E+2", 100},
        {"-5.000", -5},
        {"2.5e1", 25},
        {"-0.0", 0},
        {"0e99999999", 0},
        {"0.000000000000000000000000000001e30", 1},
        {"1" + kZeros + "e-5000", 1},  // long digit runs either side of the point
        {"1." + kZeros + "e3", 1000},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808.0", INT64_MIN},
        {"-9.223372036854775808e18", INT64_MIN},
        {"9223372036854774784.0", 9223372036854774784},  // the largest double below 2^63
        {"9007199254740992.0", 9007199254740992},
        {"2147483647.0", 2147483647},
        {"-2.147483648e9", -2147483648LL},
        {"2147483648.0", 2147483648LL},

        {"-9223372036854775809", std::nullopt},
        {"-9223372036854775809.0", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"9223372036854775808.0", std::nullopt},
        {"9.223372036854775807e18", std::nullopt},  // INT64_MAX, which no double holds
        {"9007199254740993.0", std::nullopt},
        {"9.007199254740993e15", std::nullopt},
        {"4503599627370496.3", std::nullopt},
        {"1e19", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"1.5", std::nullopt},
        {"0.1e0", std::nullopt},
        {"1.0000000000000000000000000001", std::nullopt},
        {"1." + kZeros + "e-5", std::nullopt},
        {"1" + kZeros + "e-5001", std::nullopt},
        {"1e-400", std::nullopt},
        {"-1e-400", std::nullopt},
        {"1e400", std::nullopt},
        {"1e999999999", std::nullopt},
    };
    return cases;
}

class IntegerMembersTest : public ApiTest {
protected:
    static std::int64_t location() {
        static const std::int64_t id = create("locations", R"({"name":"Integers","state":{"id":5},"unit":{}})");
        return id;
    }
    static std::string gate(const std::string& name, const std::string& member, const std::string& text) {
        return R"({"name":")" + name + R"(",)" + member + ":" + text + R"(,"location":{"id":)" +
               std::to_string(location()) + "}}";
    }
};

TEST_F(IntegerMembersTest, AFieldTakesExactlyTheIntegerWritten) {
    const std::string notFormatted = "Gate json not formatted correctly or is missing parents.";
    int n = 0;
    for (const auto& c : int64Cases()) {
        const std::string shown = c.text.size() > 60 ? c.text.substr(0, 30) + "..." + c.text.substr(c.text.size() - 20) : c.text;
        for (const auto& [member, column] : {std::pair{"sortorder", "sortOrder"}, {"createuserid", "createUserId"}}) {
            SCOPED_TRACE(shown + " as " + member);
            const std::string name = "int" + std::to_string(++n);
            auto r = post("gates", gate(name, std::string("\"") + member + "\"", c.text));
            if (!c.value) {
                expectError(r, 406, notFormatted);
                EXPECT_EQ(sqlValue("SELECT count(*) FROM gate WHERE name = $1", {name}), "0");
                continue;
            }
            ASSERT_EQ(r.status, 201u) << r.body;
            EXPECT_EQ(r.json().at(member), json::value(*c.value));
            const auto id = r.json().at("id").as_int64();
            EXPECT_EQ(sqlValue("SELECT \"" + std::string(column) + "\" FROM gate WHERE id = $1", id), std::to_string(*c.value));
            EXPECT_EQ(readId("gates", id).json().at(member), json::value(*c.value));
        }
    }
}

// Parent ids go through the same rule: the location's own id written otherwise names it, a number that
// merely rounds to it does not.
TEST_F(IntegerMembersTest, AParentIdTakesExactlyTheIntegerWritten) {
    const std::string loc = std::to_string(location());
    for (const std::string& text : {loc + ".0", loc + "e0", loc + "00e-2", "0." + loc + "e" + std::to_string(loc.size())}) {
        SCOPED_TRACE(text);
        auto r = post("gates", R"({"name":"parent","location":{"id":)" + text + "}}");
        ASSERT_EQ(r.status, 201u) << r.body;
        EXPECT_EQ(sqlValue("SELECT \"locationId\" FROM gate WHERE id = $1", r.json().at("id").as_int64()), loc);
    }
    for (const std::string& text : {loc + ".0000000000000000000001", loc + ".5", std::string("1e19"), std::string("-1e-400")}) {
        SCOPED_TRACE(text);
        expectError(post("gates", R"({"name":"noparent","location":{"id":)" + text + "}}"), 406,
                    "Gate json not formatted correctly or is missing parents.");
    }
    EXPECT_EQ(sqlValue("SELECT count(*) FROM gate WHERE name = 'noparent'"), "0");
}

// The rule is one of range: a 32-bit member reads the parsed body with its own bounds.
TEST(IntegerMembers, A32BitRangeTakesItsEdgesWrittenAnyWay) {
    const IntegerCase cases[] = {
        {"2147483647", 2147483647},        {"2147483647.0", 2147483647},  {"2.147483647e9", 2147483647},
        {"-2147483648", -2147483648LL},    {"-2147483648.000", -2147483648LL}, {"-21474836.48e2", -2147483648LL},
        {"-0.0", 0},                       {"2147483648", std::nullopt},  {"2147483648.0", std::nullopt},
        {"2.147483648e9", std::nullopt},   {"-2147483649", std::nullopt}, {"-2.147483649e9", std::nullopt},
        {"2147483646.5", std::nullopt},    {"1e10", std::nullopt},
    };
    for (const auto& c : cases) {
        boost::system::error_code ec;
        const json::value v = fw::json::parseExact(c.text, ec);
        ASSERT_FALSE(ec) << c.text;
        EXPECT_EQ(fw::json::integerIn(v, INT32_MIN, INT32_MAX), c.value) << c.text;
    }
}

}  // namespace
