// Roles and segments, black box: their seed rows, the members they answer with, the identity after an
// explicitly numbered seed, and the messages of their collections.

#include "App/Models/AuthTables/mdlRole.hpp"
#include "App/Models/AuthTables/mdlSegment.hpp"
#include "Framework/Orm/Record.hpp"
#include "Support/ServiceFixture.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace json = boost::json;
using testsupport::HttpResult;
using testsupport::ServiceTest;

namespace {

const std::string kApi = "/api/v2.0/";
const std::string kCommon = " createdate createuserid updatedate updateuserid";

std::set<std::string> members(const json::value& v) {
    std::set<std::string> out;
    for (auto& kv : v.as_object()) out.emplace(kv.key());
    return out;
}

std::set<std::string> words(const std::string& spaceSeparated) {
    std::set<std::string> out;
    std::istringstream in(spaceSeparated);
    for (std::string w; in >> w;) out.insert(w);
    return out;
}

class RolesSegmentsTest : public ServiceTest {
protected:
    static HttpResult post(const std::string& path, const std::string& body) {
        return svc().request("POST", kApi + path, body, {{"Content-Type", "application/json"}});
    }
    static HttpResult get(const std::string& path) { return svc().get(kApi + path); }
    static HttpResult readId(const std::string& path, std::int64_t id) {
        return svc().get(kApi + path + "/" + svc().token(std::to_string(id)));
    }
    static HttpResult deleteId(const std::string& path, std::int64_t id) {
        return svc().del(kApi + path + "/" + svc().token(std::to_string(id)));
    }
    static void expectError(const HttpResult& r, unsigned status, const std::string& reason) {
        EXPECT_EQ(r.status, status) << r.body;
        auto j = r.json();
        EXPECT_EQ(j.at("error"), json::value(true)) << r.body;
        EXPECT_EQ(j.at("reason").as_string(), reason) << r.body;
    }
    static void expectSeedBookkeeping(const json::object& o) {
        EXPECT_EQ(o.at("description"), json::value(nullptr));
        EXPECT_EQ(o.at("createuserid"), json::value(-1));
        EXPECT_EQ(o.at("updateuserid"), json::value(-1));
        EXPECT_TRUE(o.at("createdate").is_string());
        EXPECT_EQ(o.at("createdate"), o.at("updatedate"));
    }
    // Runs a migration's statements directly; throws when the database refuses one.
    static void run(const std::vector<fw::orm::Sql>& stmts) {
        for (auto& s : stmts) {
            std::vector<std::optional<std::string>> params;
            for (auto& v : s.params) {
                if (auto* i = std::get_if<std::int64_t>(&v)) params.emplace_back(std::to_string(*i));
                else if (auto* b = std::get_if<bool>(&v)) params.emplace_back(*b ? "true" : "false");
                else if (auto* t = std::get_if<std::string>(&v)) params.emplace_back(*t);
                else if (auto* ts = std::get_if<fw::orm::Timestamp>(&v)) params.emplace_back(fw::orm::formatTimestamp(*ts));
                else params.emplace_back(std::nullopt);
            }
            svc().sql().query(s.text, params);
        }
    }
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
    std::map<std::int64_t, json::object> byId;
    for (auto& v : r.json().as_array()) byId[v.at("id").as_int64()] = v.as_object();
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto id = static_cast<std::int64_t>(i + 1);
        SCOPED_TRACE("role " + std::to_string(id));
        ASSERT_EQ(byId.count(id), 1u);
        auto& o = byId[id];
        EXPECT_EQ(o.at("name"), json::value(names[i]));
        expectSeedBookkeeping(o);
        EXPECT_EQ(members(o), words("id name description users" + kCommon));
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
        if (o.at("createuserid") != json::value(-1)) continue;  // made by another test
        codeByName[std::string(o.at("name").as_string())] = std::string(o.at("code").as_string());
        ids.insert(o.at("id").as_int64());
        expectSeedBookkeeping(o);
        EXPECT_EQ(o.at("isactive"), json::value(true));
        EXPECT_EQ(members(o), words("id name code description isactive" + kCommon));
    }
    EXPECT_EQ(codeByName, (std::map<std::string, std::string>{
                              {"Inspection", "0001"}, {"Oil Sample", "0002"}, {"Consumption", "0003"}, {"Part", "0004"}}));
    EXPECT_EQ(ids.size(), 4u);
    // The code is text in the column too, leading zeros and all.
    EXPECT_EQ(svc().sql().scalar(R"(SELECT "code" FROM "segment" WHERE "name" = 'Inspection')"), "0001");
}

TEST_F(RolesSegmentsTest, RolesCreatedAfterTheSeedGetFreshIds) {
    auto r = post("roles", R"({"name":"Auditor","description":"Reads everything"})");
    ASSERT_EQ(r.status, 201u) << r.body;
    auto created = r.json();
    EXPECT_EQ(members(created), words("id name description" + kCommon));
    auto id = created.at("id").as_int64();
    EXPECT_GT(id, 13);
    // Nothing makes a name unique.
    auto again = post("roles", R"({"name":"Auditor"})");
    ASSERT_EQ(again.status, 201u) << again.body;
    EXPECT_GT(again.json().at("id").as_int64(), id);

    auto read = readId("roles", id);
    ASSERT_EQ(read.status, 200u) << read.body;
    EXPECT_EQ(read.json().at("users"), json::array());
    EXPECT_EQ(read.json().at("description"), json::value("Reads everything"));
    for (auto x : {id, again.json().at("id").as_int64()}) EXPECT_EQ(deleteId("roles", x).status, 200u);
    expectError(readId("roles", id), 404, "Role was not found.");
}

TEST_F(RolesSegmentsTest, UpdatesWriteEveryFieldTheBodyLacksAsNull) {
    auto role = post("roles", R"({"name":"Temp","description":"to be cleared","createuserid":5,"updateuserid":6})");
    ASSERT_EQ(role.status, 201u) << role.body;
    auto id = role.json().at("id").as_int64();
    auto createdate = role.json().at("createdate");
    auto r = post("roles", R"({"id":)" + std::to_string(id) + R"(,"name":"Renamed"})");
    ASSERT_EQ(r.status, 202u) << r.body;
    auto read = readId("roles", id).json();
    EXPECT_EQ(read.at("name"), json::value("Renamed"));
    EXPECT_EQ(read.at("description"), json::value(nullptr));
    EXPECT_EQ(read.at("createuserid"), json::value(nullptr));
    EXPECT_EQ(read.at("updateuserid"), json::value(nullptr));
    EXPECT_EQ(read.at("createdate"), createdate);

    auto seg = post("segments", R"({"name":"Welding","code":"0001"})");
    ASSERT_EQ(seg.status, 201u) << seg.body;
    EXPECT_EQ(seg.json().at("isactive"), json::value(nullptr));
    EXPECT_EQ(seg.json().at("code"), json::value("0001"));
    auto segId = seg.json().at("id").as_int64();
    EXPECT_EQ(svc().sql().scalar(R"(SELECT "isActive" IS NULL FROM "segment" WHERE "id" = $1)", {std::to_string(segId)}),
              "t");
    auto upd = post("segments", R"({"id":)" + std::to_string(segId) + R"(,"name":"Welding","isactive":false,"workordersegments":[1]})");
    ASSERT_EQ(upd.status, 202u) << upd.body;
    EXPECT_EQ(readId("segments", segId).json().at("code"), json::value(nullptr));
    EXPECT_EQ(deleteId("segments", segId).status, 200u);
    EXPECT_EQ(deleteId("roles", id).status, 200u);
}

TEST_F(RolesSegmentsTest, CollectionsAnswerWithTheirEntityWord) {
    for (auto [path, entity] : std::vector<std::pair<std::string, std::string>>{{"roles", "Role"}, {"segments", "Segment"}}) {
        SCOPED_TRACE(path);
        expectError(readId(path, 987654321), 404, entity + " was not found.");
        expectError(deleteId(path, 987654321), 404, entity + "'s ID was not supplied.  " + entity + " will not be deleted");
        expectError(svc().get(kApi + path + "/" + svc().token("1:2")), 404, entity + " was not found.");
        const std::string notFormatted = entity + " json not formatted correctly or is missing parents.";
        expectError(post(path, "[]"), 406, notFormatted);
        expectError(post(path, R"({"name":5})"), 406, notFormatted);
        // The router matches the path word in any letter case.
        std::string upper = path;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(svc().get("/API/V2.0/" + upper).status, 200u);
    }
}

TEST_F(RolesSegmentsTest, SeedsRevertToEmptyAndApplyAgain) {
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
    EXPECT_EQ(svc().sql().scalar(R"(SELECT count(*) || ':' || min("id") || '-' || max("id") FROM "role")"), "13:1-13");
    EXPECT_EQ(svc().sql().scalar(R"(SELECT string_agg("code", ',' ORDER BY "code") FROM "segment")"),
              "0001,0002,0003,0004");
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
    EXPECT_EQ(count("role"), "14");
    EXPECT_EQ(deleteId("xuserroles", link.json().at("id").as_int64()).status, 200u);
    EXPECT_EQ(deleteId("users", std::stoll(userId)).status, 200u);
    EXPECT_EQ(deleteId("roles", after.json().at("id").as_int64()).status, 200u);
}
