/*
 * Checks how .env text becomes name and value pairs, how loading a file treats variables that are
 * already set, and how setting text becomes numbers with a fallback. The settings tests loop over
 * tables of text and expected result, while the load test writes a real file and changes the
 * process environment, so it undoes both at its end.
 */
#include "Framework/Core/Env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using fw::env::parseDotEnv;

TEST(DotEnv, ParsesLinesLiterally) {
    // D splits at its first equals sign, C keeps its # because a comment needs one at the start of
    // the line, and F loses its carriage return but keeps its spaces.
    auto kv = parseDotEnv(
        "# comment\n"
        "\n"
        "   # indented comment\n"
        "A=1\n"
        "B=\"quoted value\"\n"
        "C=Vq9#Lt4!Rw7$Kd2x\n"
        "D=x=y=z\n"
        "E=\n"
        "F= spaced \r\n"
        "no equals sign\n"
        "G=\"unbalanced\n"
        "LAST=end");
    std::vector<std::pair<std::string, std::string>> want = {
        {"A", "1"},          {"B", "quoted value"}, {"C", "Vq9#Lt4!Rw7$Kd2x"}, {"D", "x=y=z"},
        {"E", ""},           {"F", " spaced "},     {"G", "\"unbalanced"},     {"LAST", "end"},
    };
    EXPECT_EQ(kv, want);
}

TEST(DotEnv, FileNeverReplacesASetVariable) {
    const char* path = "dotenv_test.env";
    {
        // The inner scope closes the stream, so the text is on disk before loadDotEnv reads it.
        std::ofstream f(path);
        f << "DOTENV_TEST_SET=from-file\nDOTENV_TEST_UNSET=from-file\n";
    }
    ::setenv("DOTENV_TEST_SET", "from-env", 1);
    ::unsetenv("DOTENV_TEST_UNSET");
    ASSERT_TRUE(fw::env::loadDotEnv(path));
    EXPECT_STREQ(std::getenv("DOTENV_TEST_SET"), "from-env");
    EXPECT_STREQ(std::getenv("DOTENV_TEST_UNSET"), "from-file");
    // A missing file counts as success.
    EXPECT_TRUE(fw::env::loadDotEnv("no-such-file.env"));
    std::remove(path);
    ::unsetenv("DOTENV_TEST_SET");
    ::unsetenv("DOTENV_TEST_UNSET");
}

TEST(Settings, DatabasePort) {
    struct Case {
        std::optional<std::string> text;
        std::int64_t want;
    } cases[] = {
        {std::nullopt, 5432}, {"", 5432},      {"abc", 5432},  {" 5433", 5432}, {"5433 ", 5432},
        {"5433", 5433},       {"+5433", 5433}, {"-1", -1},     {"99999999999999999999", 5432},
        {"9223372036854775807", INT64_MAX},    {"-9223372036854775808", INT64_MIN}, {"+", 5432}, {"1e3", 5432},
    };
    // There is no range check here, so -1 passes, while twenty nines overflow 64 bits and give the
    // default.
    for (auto& c : cases) EXPECT_EQ(fw::env::portSetting(c.text, 5432), c.want) << c.text.value_or("<unset>");
}

TEST(Settings, EventLoopThreads) {
    // Plain decimal digits from 1 to 1024; anything else leaves the choice to the loop group (0: a loop per
    // core available).
    struct Case {
        std::optional<std::string> text;
        std::size_t want;
    } cases[] = {
        {std::nullopt, 0}, {"", 0},         {"4", 4},        {"1", 1},      {"1024", 1024},  {"01024", 1024},
        {"0", 0},          {"1025", 0},     {"-2", 0},       {"+4", 0},     {" 4", 0},       {"4 ", 0},
        {"\t4", 0},        {"4\n", 0},      {"0x10", 0},     {"4.0", 0},    {"1e2", 0},      {"four", 0},
        {"+", 0},          {"-", 0},        {"99999999999999999999", 0},    {"9223372036854775807", 0},
    };
    for (auto& c : cases) EXPECT_EQ(fw::env::eventLoopThreads(c.text), c.want) << c.text.value_or("<unset>");
}

TEST(Settings, CountsKeepToTheirRange) {
    // The bounds are those of the bcrypt work factor; both ends are inside.
    struct Case {
        const char* text;
        std::int64_t want;
    } cases[] = {{"3", 12}, {"4", 4}, {"31", 31}, {"32", 12}, {"+10", 12}, {"10", 10}};
    // Out of range means the default, not the nearest bound: "3" gives 12, not 4.
    for (auto& c : cases) EXPECT_EQ(fw::env::countSetting(std::string(c.text), 4, 31, 12), c.want) << c.text;
    EXPECT_EQ(fw::env::countSetting(std::nullopt, 4, 31, 12), 12);
}
