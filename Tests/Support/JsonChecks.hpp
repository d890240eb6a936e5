#pragma once
// Small readers and checks for the JSON answers of the service.
//
//   EXPECT_EQ(members(r.json()), words("id name description"));   // member names, in any order
//   EXPECT_EQ(memberList(r.json()), "id name description");        // member names, in the order written
//   auto* rec = findId(r.json().as_array(), 7);                     // the element whose "id" is 7

#include <boost/json.hpp>

#include <cstdint>
#include <set>
#include <string>

namespace testsupport {

// An id as text, for request bodies and paths.
inline std::string str(std::int64_t i) { return std::to_string(i); }
// A parent member as the answers write it: {"id":7}; and an unset one, {"id":null}.
boost::json::value idOnly(std::int64_t id);
inline const boost::json::value kNoId = boost::json::object{{"id", nullptr}};

// Member names that every record carries last, each with a leading blank: "id name" + kCommonMembers.
inline const std::string kCommonMembers = " createdate createuserid updatedate updateuserid";

// Member names of an object (throws when the value is no object).
std::set<std::string> members(const boost::json::value& object);

// Member names of an object in the order the answer wrote them, separated by single blanks.
std::string memberList(const boost::json::value& object);

// The words of a blank-separated text.
std::set<std::string> words(const std::string& blankSeparated);

// The object in the array whose "id" is `id`, or nullptr.
const boost::json::object* findId(const boost::json::array& a, std::int64_t id);

// A row that a seed step wrote: made by user -1, created and updated at one and the same time.
void expectSeedBookkeeping(const boost::json::object& record);

}  // namespace testsupport
