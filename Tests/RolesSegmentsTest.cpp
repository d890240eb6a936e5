// Roles and segments, black box: their seed rows, the members they answer with, the identity after an
// explicitly numbered seed, and the messages of their collections.

#include "App/Models/AuthTables/mdlRole.hpp"
#include "App/Models/AuthTables/mdlSegment.hpp"
#include "Support/ApiTest.hpp"
#include "Support/JsonChecks.hpp"
#include "Support/SchemaChecks.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace json = boost::json;
using namespace testsupport;

namespace {

// Drives the roles and segments collections over HTTP and checks the stored rows with SQL through
// svc().sql(). The tests work on one service and its database, so the seed tests pick out the rows
// they know and pass over what other tests made. Most tests delete the rows they create. The last
// one empties both tables, applies the seeds again and removes its own extra role, so that it ends
// on seed rows alone.
class RolesSegmentsTest : public ApiTest {
protected:
    // A seed row: the seed's bookkeeping, and no description.
    static void expectSeedRow(const json::object& o) {
        EXPECT_EQ(o.at("description"), json::value(nullptr));
        expectSeedBookkeeping(o);
    }
    // Runs a migration's statements directly; throws when the database refuses one.
    static void run(const std::vector<fw::orm::Sql>& stmts) { runStatements(svc().sql(), stmts); }
    // The quotes keep the table name's case in PostgreSQL. The count comes back as text, so
    // callers compare it with strings such as "0".
    static std::string count(const std::string& table) {
        return svc().sql().scalar("SELECT count(*) FROM \"" + table + "\"");
    }
};

}  // namespace

TEST_F(RolesSegmentsTest, RolesAreSeededWithTheirIds) {
    const std::vector<std::string> names = {"Administrator", "Gate Keeper",   "Preventative Maintenance",
                                            "Technician",    "Yard Person",   "Inspector",
                                            "Operator",      "Customer",      "Sales Person",
                                            "Sales Manager", "Parts Manager", "Foreman",
                                            "General Admin"};
    auto r = get("roles");
    ASSERT_EQ(r.status, 200u) << r.body;
    // Keyed by id, so neither the order of the answer nor roles added by other tests matter.
    std::map<std::int64_t, json::object> byId;
    for (auto& v : r.json().as_array()) byId[v.at("id").as_int64()] = v.as_object();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Ids follow the order of the names: index 0, Administrator, is role 1 and index 12,
        // General Admin, is role 13.
        auto id = static_cast<std::int64_t>(i + 1);
        SCOPED_TRACE("role " + std::to_string(id));
        // Has to stop the test on a missing id: byId[id] below would insert an empty object, and
        // its at() would throw.
        ASSERT_EQ(byId.count(id), 1u);
        auto& o = byId[id];
        EXPECT_EQ(o.at("name"), json::value(names[i]));
        expectSeedRow(o);
        // Reading a role adds users to its members; the answer to a create, checked in
        // RolesCreatedAfterTheSeedGetFreshIds, has no such member.
        EXPECT_EQ(members(o), words("id name description users" + kCommonMembers));
        EXPECT_TRUE(o.at("users").is_array());
    }
    EXPECT_EQ(svc().sql().scalar(R"(SELECT count(*) FROM "role" WHERE "id" BETWEEN 1 AND 13)"), "13");
}

TEST_F(RolesSegmentsTest, SegmentsAreSeededWithCodesAndGeneratedIds) {
    auto r = get("segments");
    ASSERT_EQ(r.status, 200u) << r.body;
    std::map<std::string, std::string> codeByName;
    std::set<std::int64_t> ids;
    for (auto& v : r.json().as_array()) {
        auto& o = v.as_object();
        // Seed rows carry createuserid -1, which tells them from rows posted by clients.
        if (o.at("createuserid") != json::value(-1)) continue;  // made by another test
        codeByName[std::string(o.at("name").as_string())] = std::string(o.at("code").as_string());
        ids.insert(o.at("id").as_int64());
        expectSeedRow(o);
        EXPECT_EQ(o.at("isactive"), json::value(true));
        EXPECT_EQ(members(o), words("id name code description isactive" + kCommonMembers));
    }
    // Comparing the whole map catches a missing, an extra and a wrongly coded segment at once.
    EXPECT_EQ(codeByName, (std::map<std::string, std::string>{
                              {"Inspection", "0001"}, {"Oil Sample", "0002"}, {"Consumption", "0003"}, {"Part", "0004"}}));
    // The map would hide two seed rows with the same name; the ids would not. A second "Part"
    // leaves four names but makes five ids.
    EXPECT_EQ(ids.size(), 4u);
    // The code is text in the column too, leading zeros and all.
    EXPECT_EQ(svc().sql().scalar(R"(SELECT "code" FROM "segment" WHERE "name" = 'Inspection')"), "0001");
}

TEST_F(RolesSegmentsTest, RolesCreatedAfterTheSeedGetFreshIds) {
    auto r = post("roles", R"({"name":"Auditor","description":"Reads everything"})");
    ASSERT_EQ(r.status, 201u) << r.body;
    auto created = r.json();
    EXPECT_EQ(members(created), words("id name description" + kCommonMembers));
    auto id = created.at("id").as_int64();
    // In PostgreSQL an insert with explicit ids does not advance the identity's sequence. Had the
    // seed left it at its start, this create would draw an id that a seeded role already holds.
    EXPECT_GT(id, 13);
    // Nothing makes a name unique.
    auto again = post("roles", R"({"name":"Auditor"})");
    ASSERT_EQ(again.status, 201u) << again.body;
    EXPECT_GT(again.json().at("id").as_int64(), id);

    auto read = readId("roles", id);
    ASSERT_EQ(read.status, 200u) << read.body;
    EXPECT_EQ(read.json().at("users"), json::array());
    EXPECT_EQ(read.json().at("description"), json::value("Reads everything"));
    // Both go, since equal names make them two separate rows.
    for (auto x : {id, again.json().at("id").as_int64()}) EXPECT_EQ(deleteId("roles", x).status, 200u);
    expectError(readId("roles", id), 404, "Role was not found.");
}

TEST_F(RolesSegmentsTest, UpdatesWriteEveryFieldTheBodyLacksAsNull) {
    auto role = post("roles", R"({"name":"Temp","description":"to be cleared","createuserid":5,"updateuserid":6})");
    ASSERT_EQ(role.status, 201u) << role.body;
    auto id = role.json().at("id").as_int64();
    // Kept for the comparison below: createdate is the one field absent from the update that must
    // hold its value.
    auto createdate = role.json().at("createdate");
    // The id in the body turns the post into an update, answered with 202 instead of 201.
    auto r = post("roles", R"({"id":)" + std::to_string(id) + R"(,"name":"Renamed"})");
    ASSERT_EQ(r.status, 202u) << r.body;
    auto read = readId("roles", id).json();
    EXPECT_EQ(read.at("name"), json::value("Renamed"));
    EXPECT_EQ(read.at("description"), json::value(nullptr));
    EXPECT_EQ(read.at("createuserid"), json::value(nullptr));
    EXPECT_EQ(read.at("updateuserid"), json::value(nullptr));
    EXPECT_EQ(read.at("createdate"), createdate);

    // The code is the one Inspection already has, so this create also shows that codes may repeat.
    auto seg = post("segments", R"({"name":"Welding","code":"0001"})");
    ASSERT_EQ(seg.status, 201u) << seg.body;
    EXPECT_EQ(seg.json().at("isactive"), json::value(nullptr));
    EXPECT_EQ(seg.json().at("code"), json::value("0001"));
    auto segId = seg.json().at("id").as_int64();
    // Asks the column itself, because a missing isactive must be stored as NULL and not as false.
    // PostgreSQL writes a true boolean as "t".
    EXPECT_EQ(svc().sql().scalar(R"(SELECT "isActive" IS NULL FROM "segment" WHERE "id" = $1)", {std::to_string(segId)}),
              "t");
    // The workordersegments list does not get the body refused, and the code left out becomes
    // null.
    auto upd = post("segments", R"({"id":)" + std::to_string(segId) + R"(,"name":"Welding","isactive":false,"workordersegments":[1]})");
    ASSERT_EQ(upd.status, 202u) << upd.body;
    EXPECT_EQ(readId("segments", segId).json().at("code"), json::value(nullptr));
    EXPECT_EQ(deleteId("segments", segId).status, 200u);
    EXPECT_EQ(deleteId("roles", id).status, 200u);
}

TEST_F(RolesSegmentsTest, CollectionsAnswerWithTheirEntityWord) {
    // The path is the plural, while messages use the singular entity word, as in "Role was not
    // found."
    for (auto [path, entity] : std::vector<std::pair<std::string, std::string>>{{"roles", "Role"}, {"segments", "Segment"}}) {
        SCOPED_TRACE(path);
        expectCollectionMessages(path, entity);
    }
}

TEST_F(RolesSegmentsTest, SeedsRevertToEmptyAndApplyAgain) {
    // One client row in each table, so that the zero counts below prove more than the removal of
    // the seed.
    ASSERT_EQ(post("roles", R"({"name":"Client role"})").status, 201u);
    ASSERT_EQ(post("segments", R"({"name":"Client segment"})").status, 201u);
    auto roleSeed = mdlRole::Seed();
    auto segmentSeed = mdlSegment::Seed();
    EXPECT_EQ(roleSeed.name, "App.mdlRole.Seed");
    EXPECT_EQ(segmentSeed.name, "App.mdlSegment.Seed");

    // Reverting removes client rows too; applying again brings back exactly the seed.
    run(roleSeed.revert());
    run(segmentSeed.revert());
    EXPECT_EQ(count("role"), "0");
    EXPECT_EQ(count("segment"), "0");
    run(roleSeed.prepare());
    run(segmentSeed.prepare());
    // Count, lowest and highest id in one string: 13 distinct ids between 1 and 13 leave no gap.
    EXPECT_EQ(svc().sql().scalar(R"(SELECT count(*) || ':' || min("id") || '-' || max("id") FROM "role")"), "13:1-13");
    EXPECT_EQ(svc().sql().scalar(R"(SELECT string_agg("code", ',' ORDER BY "code") FROM "segment")"),
              "0001,0002,0003,0004");
    // The identity must also stand past 13 after a second run of the seed. This row stays until
    // the end and is counted below.
    auto after = post("roles", R"({"name":"Next"})");
    ASSERT_EQ(after.status, 201u) << after.body;
    EXPECT_GT(after.json().at("id").as_int64(), 13);

    // While a link names a role, the revert is refused as a whole.
    auto user = post("users", R"({"username":"holder","division":{},"location":{},"gate":{}})");
    ASSERT_EQ(user.status, 201u) << user.body;
    auto userId = std::to_string(user.json().at("id").as_int64());
    auto link = post("xuserroles", R"({"user":{"id":)" + userId + R"(},"role":{"id":2}})");
    ASSERT_EQ(link.status, 201u) << link.body;
    EXPECT_THROW(run(roleSeed.revert()), std::runtime_error);
    // The 13 seeded roles and "Next": even the roles that no link names are still there.
    EXPECT_EQ(count("role"), "14");
    // The link goes first because it refers to both the user and the role.
    EXPECT_EQ(deleteId("xuserroles", link.json().at("id").as_int64()).status, 200u);
    EXPECT_EQ(deleteId("users", std::stoll(userId)).status, 200u);
    EXPECT_EQ(deleteId("roles", after.json().at("id").as_int64()).status, 200u);
}
