/*
 * Takes JSON answers apart for comparison: member names as a set or as one text, a record by its
 * id, and the bookkeeping values of seeded rows. The accessors used throw on a value of the wrong
 * kind or a missing member, which ends the test with that error.
 */
#include "Support/JsonChecks.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace testsupport {

namespace json = boost::json;

std::set<std::string> members(const json::value& object) {
    std::set<std::string> out;
    for (auto& kv : object.as_object()) out.emplace(kv.key());
    return out;
}

std::string memberList(const json::value& object) {
    std::string out;
    for (auto& kv : object.as_object()) out += (out.empty() ? "" : " ") + std::string(kv.key());
    return out;
}

std::set<std::string> words(const std::string& blankSeparated) {
    std::set<std::string> out;
    std::istringstream in(blankSeparated);
    for (std::string w; in >> w;) out.insert(w);
    return out;
}

const json::object* findId(const json::array& a, std::int64_t id) {
    // Each element before the match must be an object with an "id", or as_object() or at() throws.
    for (auto& v : a)
        if (v.as_object().at("id") == json::value(id)) return &v.as_object();
    return nullptr;
}

void expectSeedBookkeeping(const json::object& record) {
    EXPECT_EQ(record.at("createuserid"), json::value(-1));
    EXPECT_EQ(record.at("updateuserid"), json::value(-1));
    EXPECT_TRUE(record.at("createdate").is_string());
    // Compared with each other because the time itself is not known to the test.
    EXPECT_EQ(record.at("createdate"), record.at("updatedate"));
}

json::value idOnly(std::int64_t id) { return json::object{{"id", id}}; }

}  // namespace testsupport
