// The organisation and work-classification lookups, black box: schema, migration places, seed rows, member
// sets, parents and children, messages and foreign-key refusals, each against the running service.

#include "App/Models/BaseTables/mdlGate.hpp"
#include "App/Models/BaseTables/mdlLocation.hpp"
#include "App/Models/BaseTables/mdlPart.hpp"
#include "App/Models/BaseTables/mdlPriority.hpp"
#include "App/Models/BaseTables/mdlRepairType.hpp"
#include "App/Models/BaseTables/mdlSignatureType.hpp"
#include "App/Models/BaseTables/mdlState.hpp"
#include "App/Models/BaseTables/mdlStatus.hpp"
#include "App/migrations.hpp"
#include "Support/ApiTest.hpp"
#include "Support/JsonChecks.hpp"
#include "Support/SchemaChecks.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace json = boost::json;
using namespace testsupport;

namespace {

// What each collection answers. A contact type's contact details (`info`) are declared but never loaded, so
// they never appear.
struct Collection {
    // Names the collection for the request helpers and keys the per-collection request bodies in
    // RecordsCarryExactlyTheirMembers.
    std::string path;
    // The word the service uses in its messages. It can't be derived from the path: `smsccodes`
    // answers as `SMSCCode`, `statuses` as `Status`.
    std::string entity;
    std::string listMembers;    // an element of the list answer
    std::string createMembers;  // the answer of an insert
};

// The expectation table that the per-collection tests walk through. It is built on the first call
// and handed out by const reference. Position matters: ContactTypesAreSeededWithGeneratedIds reads
// index 1 and expects contact types there, so add new entries at the end.
const std::vector<Collection>& collections() {
    // The list string is the longer one where a record has children to load: a division lists
    // `users`, while the answer to its insert leaves that member out. `kCommonMembers` is joined
    // without a separator, so it has to bring its own leading space.
    static const std::vector<Collection> c = {
        {"categories", "Category", "id name description isactive categories templatecategories" + kCommonMembers,
         "id name description isactive" + kCommonMembers},
        {"contacttypes", "ContactType", "id name description isactive" + kCommonMembers,
         "id name description isactive" + kCommonMembers},
        {"divisions", "Division", "id name description isactive users" + kCommonMembers,
         "id name description isactive" + kCommonMembers},
        {"gates", "Gate", "id name description isactive sortorder location users" + kCommonMembers,
         "id name description isactive sortorder location" + kCommonMembers},
        {"locations", "Location",
         "id name address address2 city postalcode dealercode filelocation isactive state unit users labsetting" +
             kCommonMembers,
         "id name address address2 city postalcode dealercode filelocation isactive state unit" + kCommonMembers},
        {"incompletereasons", "IncompleteReason", "id name description isactive workorders" + kCommonMembers,
         "id name description isactive" + kCommonMembers},
        {"statuses", "Status", "id name description workorders" + kCommonMembers,
         "id name description" + kCommonMembers},
        {"priorities", "Priority", "id name description workorders" + kCommonMembers,
         "id name description" + kCommonMembers},
        {"reasons", "Reason", "id name description isactive workorders" + kCommonMembers,
         "id name description isactive" + kCommonMembers},
        {"notetypes", "NoteType", "id name description isactive notes" + kCommonMembers,
         "id name description isactive" + kCommonMembers},
        {"repairtypes", "RepairType", "id name description color units" + kCommonMembers,
         "id name description color" + kCommonMembers},
        {"signaturetypes", "SignatureType", "id name description isactive isrequired" + kCommonMembers,
         "id name description isactive isrequired" + kCommonMembers},
        {"states", "State", "id name abreviation locations" + kCommonMembers, "id name abreviation" + kCommonMembers},
        {"parts", "Part", "id name description isactive" + kCommonMembers,
         "id name description isactive" + kCommonMembers},
        {"smsccodes", "SMSCCode", "id name description isactive" + kCommonMembers,
         "id name description isactive" + kCommonMembers},
    };
    return c;
}

// Adds nothing to ApiTest; it gives the tests that need the running service a suite name of their
// own.
class OrgLookupsTest : public ApiTest {};

// ---- migration places ---------------------------------------------------------------------------------

TEST(OrgLookupsMigrationList, EveryStepStandsAtItsPlace) {
    // The key is the step's place in the whole migration list, and the gaps belong to steps not
    // checked here. Order carries meaning: the signature type table is created at 34, gains
    // `isRequired` at 82 and is seeded at 111, because the seed rows set that column.
    const std::map<int, std::string> expected = {
        {1, "App.mdlCategory.Create"},        {15, "App.mdlPriority.Create"},    {16, "App.mdlPriority.Seed"},
        {17, "App.mdlRepairType.Create"},     {18, "App.mdlRepairType.Seed"},    {21, "App.mdlState.Create"},
        {22, "App.mdlState.Seed"},            {23, "App.mdlStatus.Create"},      {24, "App.mdlStatus.Seed"},
        {25, "App.mdlDivision.Create"},       {26, "App.mdlLocation.Create"},    {30, "App.mdlIncompleteReason.Create"},
        {32, "App.mdlNoteType.Create"},       {33, "App.mdlPart.Create"},        {34, "App.mdlSignatureType.Create"},
        {35, "App.mdlReason.Create"},         {37, "App.mdlGate.Create"},        {39, "App.mdlContactType.Create"},
        {40, "App.mdlContactType.Seed"},      {45, "App.mdlSMSCCode.Create"},    {77, "App.mdlLocation.Mod1"},
        {82, "App.mdlSignatureType.Mod1"},    {110, "App.mdlPart.Mod1"},         {111, "App.mdlSignatureType.Seed"},
        {113, "App.mdlGate.Mod1"},
    };
    expectMigrationPlaces(expected);
}

// ---- schema ---------------------------------------------------------------------------------------------

TEST_F(OrgLookupsTest, TablesHaveExactlyTheirColumnsInOrder) {
    // The opening that ten of these tables share. Columns added by a later step stand after the
    // common ones, so `part` ends in `number:text` and `gate` in `locationId:bigint
    // sortOrder:bigint`.
    const std::string plain = "id:bigint name:text description:text isActive:boolean" + kCommonColumns;
    // The location row has no `labSettingId`, because its Mod1 step drops that column, although
    // `labsetting` is still a member of the list answer.
    expectTableShapes(svc().sql(), {
        {"category", plain},
        {"contactType", plain},
        {"division", plain},
        {"incompleteReason", plain},
        {"reason", plain},
        {"noteType", plain},
        {"smscCode", plain},
        {"part", plain + " number:text"},
        {"signatureType", plain + " isRequired:boolean"},
        {"gate", plain + " locationId:bigint sortOrder:bigint"},
        {"status", "id:bigint name:text description:text" + kCommonColumns},
        {"priority", "id:bigint name:text description:text" + kCommonColumns},
        {"repairType", "id:bigint name:text description:text color:text" + kCommonColumns},
        {"state", "id:bigint name:text abreviation:text" + kCommonColumns},
        {"location", "id:bigint name:text address:text address2:text city:text postalCode:text "
                     "dealerCode:text fileLocation:text isActive:boolean" +
                         kCommonColumns + " stateId:bigint unitId:bigint"},
    });
}

// An empty list says that the table has no foreign key at all. For `location` this matters
// elsewhere: a state can be deleted while locations still point at it. The one key on `gate` is
// what turns an unknown location into a conflict.
TEST_F(OrgLookupsTest, OnlyTheGateLinksToItsLocationByForeignKey) {
    expectForeignKeys(svc().sql(), {
        {"gate", {"locationId->location.id"}},
        {"category", {}},
        {"contactType", {}},
        {"division", {}},
        {"location", {}},
        {"incompleteReason", {}},
        {"status", {}},
        {"priority", {}},
        {"reason", {}},
        {"noteType", {}},
        {"repairType", {}},
        {"signatureType", {}},
        {"state", {}},
        {"part", {}},
        {"smscCode", {}},
    });
}

// Compares the steps as listed in code with the steps as logged in the database, so a skipped,
// repeated or reordered step shows up without a second hand-kept list.
TEST_F(OrgLookupsTest, MigrationLogRecordsOurStepsInListOrder) {
    std::vector<std::string> want;
    // `find(...) == 0` is a prefix test; steps with other name prefixes are left out on both sides
    // of the comparison.
    for (auto& m : migrationList())
        if (m.name.find("App.mdl") == 0) want.push_back(m.name);
    // Without ORDER BY the database may return the rows in any order, and the comparison below
    // depends on it.
    auto rows = svc().sql().query("SELECT \"name\" FROM \"_migration_log\" ORDER BY \"id\"");
    std::vector<std::string> got;
    for (auto& r : rows)
        if (r[0]->find("App.mdl") == 0) got.push_back(*r[0]);
    EXPECT_EQ(got, want);
    // The comparison above would also pass if a step were absent from both the list and the log,
    // so these seven are looked up by name.
    for (auto n : {"App.mdlGate.Mod1", "App.mdlLocation.Mod1", "App.mdlSignatureType.Mod1", "App.mdlPart.Mod1",
                   "App.mdlSignatureType.Seed", "App.mdlState.Seed", "App.mdlContactType.Seed"})
        EXPECT_NE(std::find(got.begin(), got.end(), n), got.end()) << n;
}

// ---- seeds ----------------------------------------------------------------------------------------------

struct SeedCase {
    std::string path;
    std::string nameMember;  // checked for each id
    // Keyed by the expected id. Each pair is a member and the exact value it must have; members
    // not named here are not compared by this table.
    std::map<std::int64_t, std::vector<std::pair<std::string, json::value>>> rows;
};

// Builds one case per table and then checks all of them in one loop. The row count together with a
// lookup of each expected id leaves no room for an extra row, so the test holds only while these
// tables contain nothing but their seeds.
TEST_F(OrgLookupsTest, SeededTablesHoldExactlyTheirRows) {
    using Row = std::vector<std::pair<std::string, json::value>>;
    // The null description is a real expectation: the member must be present with the value null,
    // because `at` throws when a member is absent.
    auto named = [](const char* n) { return Row{{"name", json::value(n)}, {"description", nullptr}}; };
    std::vector<SeedCase> cases;
    {
        SeedCase c{"statuses", "name", {}};
        const char* names[] = {"Open", "Synced", "Completed", "Approved", "Incomplete", "Reassigned", "Pending", "Deleted"};
        // Ids start at 1 and the array at 0, so "Open" is expected under id 1 and "Deleted" under
        // id 8.
        for (int i = 0; i < 8; ++i) c.rows[i + 1] = named(names[i]);
        cases.push_back(c);
    }
    {
        SeedCase c{"priorities", "name", {}};
        const char* names[] = {"Urgent", "High", "Medium", "Low"};
        for (int i = 0; i < 4; ++i) c.rows[i + 1] = named(names[i]);
        cases.push_back(c);
    }
    {
        SeedCase c{"repairtypes", "name", {}};
        const char* names[][2] = {{"None", "#000000"}, {"Recommended", "#FFCC00"}, {"Urgent", "#FF0000"}, {"NA", "#000000"}};
        for (int i = 0; i < 4; ++i) {
            auto r = named(names[i][0]);
            r.push_back({"color", json::value(names[i][1])});
            // The children must come back as an empty array, not as null. This holds as long as no
            // response type names a seeded repair type.
            r.push_back({"units", json::array()});
            c.rows[i + 1] = r;
        }
        cases.push_back(c);
    }
    {
        SeedCase c{"signaturetypes", "name", {}};
        // Written out by hand because the two rows differ in a flag: a technician's signature is
        // required, a customer's is not.
        c.rows[1] = {{"name", "Technician"}, {"description", nullptr}, {"isactive", true}, {"isrequired", true}};
        c.rows[2] = {{"name", "Customer"}, {"description", nullptr}, {"isactive", true}, {"isrequired", false}};
        cases.push_back(c);
    }
    {
        SeedCase c{"states", "name", {}};
        // The order of this table is the order of the ids. Texas stands at index 42 and so gets id
        // 43, which the location tests below rely on.
        const char* s[][2] = {
            {"Alabama", "AL"},        {"Alaska", "AK"},         {"Arizona", "AZ"},       {"Arkansas", "AR"},
            {"California", "CA"},     {"Colorado", "CO"},       {"Connecticut", "CT"},   {"Deleware", "DE"},
            {"Florida", "FL"},        {"Georgia", "GA"},        {"Hawaii", "HI"},        {"Idaho", "ID"},
            {"Illinois", "IL"},       {"Indiana", "IN"},        {"Iowa", "IA"},          {"Kansas", "KS"},
            {"Kentucky", "KY"},       {"Louisiana", "LA"},      {"Maine", "ME"},         {"Maryland", "MD"},
            {"Massachusetts", "MA"},  {"Michigan", "MI"},       {"Minnesota", "MN"},     {"Mississippi", "MS"},
            {"Missouri", "MO"},       {"Montana", "MT"},        {"Nebraska", "NE"},      {"Nevada", "NV"},
            {"New Hampshire", "NH"},  {"New Jersey", "NJ"},     {"New Mexico", "NM"},    {"New York", "NY"},
            {"North Carolina", "NC"}, {"North Dakota", "ND"},   {"Ohio", "OH"},          {"Oklahoma", "OK"},
            {"Oregon", "OR"},         {"Pennsylvania", "PA"},   {"Rhode Island", "RI"},  {"South Carolina", "SC"},
            {"South Dakota", "SD"},   {"Tennessee", "TN"},      {"Texas", "TX"},         {"Utah", "UT"},
            {"Vermont", "VT"},        {"Virginia", "VA"},       {"Washington", "WA"},    {"West Virginia", "WV"},
            {"Wisconsin", "WI"},      {"Wyoming", "WY"},
        };
        // The bound has to match the number of rows in the table above, and the size check below
        // then requires the service to return the same 50.
        for (int i = 0; i < 50; ++i)
            c.rows[i + 1] = {{"name", json::value(s[i][0])}, {"abreviation", json::value(s[i][1])}, {"locations", json::array()}};
        cases.push_back(c);
    }
    for (auto& c : cases) {
        auto r = get(c.path);
        ASSERT_EQ(r.status, 200u) << c.path << ": " << r.body;
        // The array is taken by value, so the records looked up in it stay valid through the inner
        // loop.
        auto list = r.json().as_array();
        EXPECT_EQ(list.size(), c.rows.size()) << c.path;
        for (auto& [id, want] : c.rows) {
            // The checks sit in two nested loops; the trace tells which table and which id a
            // failure belongs to.
            SCOPED_TRACE(c.path + " id " + std::to_string(id));
            auto* rec = findId(list, id);
            // A missing record would be dereferenced on the next line, so this has to be fatal. It
            // ends the whole test, including the tables still to come.
            ASSERT_NE(rec, nullptr);
            for (auto& [m, v] : want) EXPECT_EQ(rec->at(m), v) << "." << m;
            expectSeedBookkeeping(*rec);
        }
    }
}

// These seed rows have no fixed ids, so they are compared by name and not looked up by number as
// in the test above.
TEST_F(OrgLookupsTest, ContactTypesAreSeededWithGeneratedIds) {
    auto r = get("contacttypes");
    ASSERT_EQ(r.status, 200u) << r.body;
    // A multiset ignores order but keeps duplicates, so a second "Fax" would fail the comparison.
    // The ids go into a plain set, where duplicates collapse; a size of 4 therefore proves that
    // they differ.
    std::multiset<std::string> names;
    std::set<std::int64_t> ids;
    for (auto& v : r.json().as_array()) {
        auto& o = v.as_object();
        names.insert(std::string(o.at("name").as_string()));
        ids.insert(o.at("id").as_int64());
        EXPECT_EQ(o.at("description"), json::value(nullptr));
        EXPECT_EQ(o.at("isactive"), json::value(true));
        expectSeedBookkeeping(o);
        // Index 1 of the collection table is the contact types entry.
        EXPECT_EQ(members(v), words(collections()[1].listMembers));
    }
    EXPECT_EQ(names, (std::multiset<std::string>{"Address", "Email", "Phone", "Fax"}));
    EXPECT_EQ(ids.size(), 4u);
    // A client's contact type does not collide with the seeded ones.
    auto id = create("contacttypes", R"({"name":"Pager"})");
    EXPECT_EQ(ids.count(id), 0u);
    EXPECT_EQ(deleteId("contacttypes", id).status, 200u);
}

TEST_F(OrgLookupsTest, InsertsAfterSeedsWithExplicitIdsGetFreshIds) {
    // The number is the highest id the seed uses. Rows inserted with explicit ids do not advance a
    // PostgreSQL sequence, so unless it is moved on, the first generated id could be 1 and clash
    // with a seeded row.
    const std::vector<std::pair<std::string, std::int64_t>> seeded = {
        {"statuses", 8}, {"priorities", 4}, {"repairtypes", 4}, {"signaturetypes", 2}, {"states", 50}};
    // A fatal failure inside a helper only leaves that helper; the macro carries it over and stops
    // the loop here.
    for (auto& [path, highest] : seeded) ASSERT_NO_FATAL_FAILURE(expectFreshIdAfterSeed(path, highest));
}

// ---- the shared shape, per collection --------------------------------------------------------------------

TEST_F(OrgLookupsTest, EveryCollectionAnswersWithItsEntityWord) {
    for (auto& c : collections()) {
        SCOPED_TRACE(c.path);
        expectCollectionMessages(c.path, c.entity);
    }
}

// Most collections accept a body with just a name, but gates and locations are refused without
// parents. A state and a location are therefore created first and placed in the special bodies
// below.
TEST_F(OrgLookupsTest, RecordsCarryExactlyTheirMembers) {
    auto state = create("states", R"({"name":"Testland","abreviation":"TL"})");
    // The empty `unit` object cannot be dropped: a location body must have the member even when no
    // unit is meant.
    auto location = create("locations", R"({"name":"Depot","state":{"id":)" + std::to_string(state) + R"(},"unit":{}})");
    // Bodies for the collections that need parents, keyed by path. The unit is given here as
    // `{"id":null}`, the other accepted way to say that there is none.
    const std::map<std::string, std::string> bodies = {
        {"gates", R"({"name":"North","location":{"id":)" + std::to_string(location) + "}}"},
        {"locations", R"({"name":"Yard","state":{"id":)" + std::to_string(state) + R"(},"unit":{"id":null}})"},
    };
    for (auto& c : collections()) {
        SCOPED_TRACE(c.path);
        auto body = bodies.count(c.path) ? bodies.at(c.path) : std::string(R"({"name":"Probe"})");
        ASSERT_NO_FATAL_FAILURE(expectRecordRoundTrip(c.path, body, c.createMembers, c.listMembers, MemberOrder::Any));
    }
    // The location goes before its state, since a location whose state is gone can no longer be
    // read.
    EXPECT_EQ(deleteId("locations", location).status, 200u);
    EXPECT_EQ(deleteId("states", state).status, 200u);
}

// The body decides what a post does: without an `id` it inserts and answers 201, with one it
// updates that row and answers 202. An update replaces plain fields as a whole, so whatever the
// body leaves out is cleared.
TEST_F(OrgLookupsTest, CreateWritesEveryFieldAndUpdateReplacesThem) {
    auto r = post("signaturetypes", R"({"name":"Witness","isactive":false,"createuserid":7,"updateuserid":8,
                                        "createdate":"2001-02-03T04:05:06Z"})");
    ASSERT_EQ(r.status, 201u) << r.body;
    auto created = r.json().as_object();
    auto id = created.at("id").as_int64();
    EXPECT_EQ(created.at("isrequired"), json::value(nullptr));  // a missing flag stays unset, never false
    EXPECT_EQ(created.at("isactive"), json::value(false));
    EXPECT_EQ(created.at("createuserid"), json::value(7));
    EXPECT_NE(created.at("createdate"), json::value("2001-02-03T04:05:06Z"));  // an insert takes the clock
    // Asks the database itself, so that a null in the answer cannot hide a stored false.
    // PostgreSQL writes a true boolean as "t".
    EXPECT_EQ(sqlValue("SELECT \"isRequired\" IS NULL FROM \"signatureType\" WHERE id = $1", id), "t");

    // Leaves out `isactive` and `createuserid` on purpose; both were set by the insert and are
    // expected to be null afterwards.
    auto u = post("signaturetypes", R"({"id":)" + std::to_string(id) + R"(,"name":"Witness 2","isrequired":true})");
    ASSERT_EQ(u.status, 202u) << u.body;
    auto back = readId("signaturetypes", id).json().as_object();
    EXPECT_EQ(back.at("name"), json::value("Witness 2"));
    EXPECT_EQ(back.at("isrequired"), json::value(true));
    EXPECT_EQ(back.at("isactive"), json::value(nullptr));  // left out of the update body: stored as NULL
    EXPECT_EQ(back.at("createuserid"), json::value(nullptr));
    // The creation date is the exception to the replacing: the update body has none, yet the
    // stored one survives.
    EXPECT_EQ(back.at("createdate"), created.at("createdate"));

    // A repair type's colour is an ordinary field: an update without it clears it.
    auto rt = create("repairtypes", R"({"name":"Cosmetic","color":"#00FF00"})");
    ASSERT_EQ(post("repairtypes", R"({"id":)" + std::to_string(rt) + R"(,"name":"Cosmetic"})").status, 202u);
    EXPECT_EQ(readId("repairtypes", rt).json().at("color"), json::value(nullptr));

    // The code travels only under "abreviation"; any other spelling is no member at all.
    auto st = post("states", R"({"name":"Nowhere","abbreviation":"NW","locations":[{"id":1}]})");
    ASSERT_EQ(st.status, 201u) << st.body;
    EXPECT_EQ(st.json().at("abreviation"), json::value(nullptr));
    // Children sent in a body are ignored, and the answer to an insert has no member for them.
    EXPECT_FALSE(st.json().as_object().contains("locations"));

    // The clean-up also keeps the seeded tables at their exact row counts, which
    // SeededTablesHoldExactlyTheirRows checks.
    EXPECT_EQ(deleteId("signaturetypes", id).status, 200u);
    EXPECT_EQ(deleteId("repairtypes", rt).status, 200u);
    EXPECT_EQ(deleteId("states", st.json().at("id").as_int64()).status, 200u);
}

TEST_F(OrgLookupsTest, PartNumberIsNeverReadNorWritten) {
    // The body offers a number, but the column stays NULL, so the insert passed over it.
    auto id = create("parts", R"({"name":"Filter","number":"P-1"})");
    const std::string where = " FROM part WHERE id = $1";
    EXPECT_EQ(sqlValue("SELECT number IS NULL" + where, id), "t");
    // The value is planted by SQL because the service does not write this column. With a NULL
    // there, an update that clears the column would look the same as one that leaves it alone.
    svc().sql().query("UPDATE part SET number = 'KEEP-ME' WHERE id = $1", {std::to_string(id)});
    auto u = post("parts", R"({"id":)" + std::to_string(id) + R"(,"name":"Oil filter","number":"OVERWRITE"})");
    ASSERT_EQ(u.status, 202u) << u.body;
    EXPECT_FALSE(u.json().as_object().contains("number"));
    EXPECT_EQ(sqlValue("SELECT number" + where, id), "KEEP-ME");
    // Shows that the update did reach the row, so the kept number is not just the result of an
    // update that did nothing.
    EXPECT_EQ(sqlValue("SELECT name" + where, id), "Oil filter");
    auto read = readId("parts", id);
    EXPECT_FALSE(read.json().as_object().contains("number"));
    EXPECT_EQ(deleteId("parts", id).status, 200u);
}

// ---- parents and children -------------------------------------------------------------------------------

TEST_F(OrgLookupsTest, StateAndLocationEmbedEachOtherOneLevelDeep) {
    // Uses the seeded state 43, Texas, so the expected names are known. The empty `unit` stands
    // for a location without one.
    auto loc = post("locations", R"({"name":"Depot","address":"1 Main St","postalcode":"75001","dealercode":"D7",
                                    "filelocation":"/srv/d7","isactive":true,"state":{"id":43},"unit":{}})");
    ASSERT_EQ(loc.status, 201u) << loc.body;
    auto created = loc.json().as_object();
    auto id = created.at("id").as_int64();
    // The answer to a save gives parents by id only; the state's name appears when the location is
    // read back.
    EXPECT_EQ(created.at("state"), json::parse(R"({"id":43})"));
    // An empty object comes back as an object with a null id, and the column behind it is NULL.
    EXPECT_EQ(created.at("unit"), json::parse(R"({"id":null})"));
    EXPECT_EQ(sqlValue("SELECT \"unitId\" IS NULL FROM location WHERE id = $1", id), "t");
    EXPECT_EQ(sqlValue("SELECT \"stateId\" FROM location WHERE id = $1", id), "43");

    // The location as a state's child: plain, its parents by id only.
    auto texas = readId("states", 43);
    ASSERT_EQ(texas.status, 200u) << texas.body;
    auto texasJson = texas.json();
    // A reference into `texasJson`, which is why the parsed answer is kept in a named variable.
    auto& children = texasJson.at("locations").as_array();
    ASSERT_EQ(children.size(), 1u);
    auto& child = children[0].as_object();
    EXPECT_EQ(child.at("id"), json::value(id));
    EXPECT_EQ(child.at("state"), json::parse(R"({"id":43})"));
    EXPECT_EQ(child.at("unit"), json::parse(R"({"id":null})"));
    EXPECT_EQ(child.at("postalcode"), json::value("75001"));
    // The child has the members of an insert answer: `users` and `labsetting`, which a location
    // has when read on its own, are absent.
    EXPECT_EQ(members(child),
              words("id name address address2 city postalcode dealercode filelocation isactive state unit" +
                    kCommonMembers));
    // The neighbouring state has no locations, which shows that children are picked by their own
    // state.
    EXPECT_EQ(readId("states", 44).json().at("locations"), json::array());

    // The state inside a location: whole, without its own locations.
    auto read = readId("locations", id);
    ASSERT_EQ(read.status, 200u) << read.body;
    auto readJson = read.json();
    auto& st = readJson.at("state").as_object();
    EXPECT_EQ(st.at("name"), json::value("Texas"));
    EXPECT_EQ(st.at("abreviation"), json::value("TX"));
    // Without `locations` in the embedded state, the two records cannot nest in each other
    // endlessly.
    EXPECT_EQ(members(st), words("id name abreviation" + kCommonMembers));
    EXPECT_EQ(read.json().at("unit"), json::parse(R"({"id":null})"));
    EXPECT_EQ(read.json().at("users"), json::array());

    // A unit is loaded whole with the location, its own parents by id only.
    auto dataType = sqlValue("SELECT min(id) FROM \"dataType\"");
    // `min` over an empty table gives NULL, not an error, so the value is checked before the
    // insert below uses it.
    ASSERT_FALSE(dataType.empty());
    // The new id comes back as text and is joined into the JSON bodies and expectations below as
    // it is.
    auto unit = svc().sql().scalar("INSERT INTO unit (name, \"dataTypeId\") VALUES ('Litre', $1) RETURNING id", {dataType});
    auto u = post("locations", R"({"id":)" + std::to_string(id) + R"(,"name":"Depot","state":{"id":43},"unit":{"id":)" + unit + "}}");
    ASSERT_EQ(u.status, 202u) << u.body;
    EXPECT_EQ(u.json().at("unit"), json::parse("{\"id\":" + unit + "}"));
    auto withUnit = readId("locations", id).json();
    EXPECT_EQ(withUnit.at("unit").at("name"), json::value("Litre"));
    EXPECT_EQ(withUnit.at("unit").at("datatype"), json::parse("{\"id\":" + dataType + "}"));
    // The same unit seen through the state is only an id: a child's parents are not loaded.
    EXPECT_EQ(readId("states", 43).json().at("locations").at(0).at("unit"), json::parse("{\"id\":" + unit + "}"));

    // The location is deleted before the unit, so that no row is left pointing at a unit that does
    // not exist.
    EXPECT_EQ(deleteId("locations", id).status, 200u);
    svc().sql().query("DELETE FROM unit WHERE id = $1", {unit});
}

TEST_F(OrgLookupsTest, LocationBodiesMustCarryStateAndUnit) {
    const std::string notFormatted = "Location json not formatted correctly or is missing parents.";
    // In turn: both parents missing, state missing, unit missing, a state without an id, with a
    // null id, with the id as text, and a state that is not an object. A unit may be empty, but a
    // state needs a whole-number id.
    for (auto body : {R"({"name":"x"})", R"({"name":"x","unit":{}})", R"({"name":"x","state":{"id":1}})",
                      R"({"name":"x","state":{},"unit":{}})", R"({"name":"x","state":{"id":null},"unit":{}})",
                      R"({"name":"x","state":{"id":"1"},"unit":{}})", R"({"name":"x","state":1,"unit":{}})"})
        expectError(post("locations", body), 406, notFormatted);
    // All the bodies share the name "x", so one count shows that none of them left a row behind.
    EXPECT_EQ(sqlValue("SELECT count(*) FROM location WHERE name = 'x'"), "0");
}

TEST_F(OrgLookupsTest, DanglingStateOrUnitBreaksEveryLocationQuery) {
    // Neither link has a foreign key, so the save succeeds and the loads fail afterwards.
    auto state = create("states", R"({"name":"Shortlived"})");
    auto loc = create("locations", R"({"name":"Orphan","state":{"id":)" + std::to_string(state) + R"(},"unit":{}})");
    auto gone = deleteId("states", state);
    ASSERT_EQ(gone.status, 200u) << gone.body;
    // The answer to the delete still lists the location that pointed at the state. The location
    // itself is not deleted.
    ASSERT_EQ(gone.json().at("locations").as_array().size(), 1u);
    EXPECT_EQ(gone.json().at("locations").as_array()[0].at("id"), json::value(loc));

    // One location with a broken link is enough to fail the whole list, not just its own entry.
    expectListFails("locations");
    expectUnreadable("locations", "Location", loc);

    // Pointed at a real state again, but at a unit that does not exist.
    auto u = post("locations", R"({"id":)" + std::to_string(loc) + R"(,"name":"Orphan","state":{"id":1},"unit":{"id":987654}})");
    ASSERT_EQ(u.status, 202u) << u.body;
    // The state resolves again at this point, so the failure now comes from the unit alone.
    expectListFails("locations");
    // An update that leaves the unit unset keeps the stored link.
    ASSERT_EQ(post("locations", R"({"id":)" + std::to_string(loc) + R"(,"name":"Orphan","state":{"id":1},"unit":{"id":null}})").status,
              202u);
    // Parents differ from plain fields here: a null id in the body does not clear the stored link,
    // whereas a plain field left out is set to NULL.
    EXPECT_EQ(sqlValue("SELECT \"unitId\" FROM location WHERE id = $1", loc), "987654");
    // The row exists, but with a parent that cannot be loaded the service answers as if it did
    // not.
    expectError(readId("locations", loc), 404, "Location was not found.");

    // Cleared by SQL, since the update above has just shown that a null id leaves the link in
    // place.
    svc().sql().query("UPDATE location SET \"unitId\" = NULL WHERE id = $1", {std::to_string(loc)});
    EXPECT_EQ(get("locations").status, 200u);
    EXPECT_EQ(deleteId("locations", loc).status, 200u);
}

TEST_F(OrgLookupsTest, GatesBelongToAnExistingLocation) {
    auto loc = create("locations", R"({"name":"Gated","state":{"id":5},"unit":{}})");
    const std::string notFormatted = "Gate json not formatted correctly or is missing parents.";
    // The location missing, empty, with a null id, and with an id of the wrong type. A gate cannot
    // go without its parent, unlike a location without a unit.
    for (auto body : {R"({"name":"g"})", R"({"name":"g","location":{}})", R"({"name":"g","location":{"id":null}})",
                      R"({"name":"g","location":{"id":true}})"})
        expectError(post("gates", body), 406, notFormatted);
    // This body is well formed, so it passes the check above and is stopped by the foreign key
    // instead: 409 and not 406.
    expectError(post("gates", R"({"name":"g","location":{"id":987654}})"), 409,
                "Something conflicts in the database. Gate cannot be saved.");
    EXPECT_EQ(sqlValue("SELECT count(*) FROM gate WHERE name = 'g'"), "0");

    auto r = post("gates", R"({"name":"East","sortorder":3,"location":{"id":)" + std::to_string(loc) + "}}");
    ASSERT_EQ(r.status, 201u) << r.body;
    auto gate = r.json().at("id").as_int64();
    EXPECT_EQ(sqlValue("SELECT \"locationId\" FROM gate WHERE id = $1", gate), std::to_string(loc));

    auto read = readId("gates", gate).json().as_object();
    EXPECT_EQ(read.at("location"), json::parse(R"({"id":)" + std::to_string(loc) + "}"));  // never loaded
    EXPECT_EQ(read.at("sortorder"), json::value(3));
    EXPECT_EQ(read.at("users"), json::array());

    // The gate's foreign key holds the location in place. The read that follows confirms that the
    // refused delete left it intact.
    expectError(deleteId("locations", loc), 409, "There was a conflict deleting Location.  Make sure it has not children.");
    EXPECT_EQ(readId("locations", loc).status, 200u);

    // A gate row without a location cannot be read.
    svc().sql().query("INSERT INTO gate (name) VALUES ('Legacy')");
    // The row was planted by SQL because a post without a location is refused. It fails the list
    // for all gates, so it is removed straight away.
    expectListFails("gates");
    svc().sql().query("DELETE FROM gate WHERE name = 'Legacy'");

    // The gate has to go first; while it exists the location cannot be deleted.
    EXPECT_EQ(deleteId("gates", gate).status, 200u);
    EXPECT_EQ(deleteId("locations", loc).status, 200u);
}

TEST_F(OrgLookupsTest, DivisionsLocationsAndGatesListTheirUsersWithoutPasswords) {
    auto division = create("divisions", R"({"name":"Service"})");
    auto loc = create("locations", R"({"name":"Shop","state":{"id":6},"unit":{}})");
    auto gate = create("gates", R"({"name":"Main","location":{"id":)" + std::to_string(loc) + "}}");
    // The ids are kept as text because they serve both as SQL parameters and as pieces of the
    // expected JSON.
    auto d = std::to_string(division), l = std::to_string(loc), g = std::to_string(gate);
    // One user is linked to all three parents, so the same record is expected under each. The
    // password is a recognisable text that can be searched for in the raw answers.
    auto user = svc().sql().scalar(
        "INSERT INTO \"user\" (username, password, \"divisionId\", \"locationId\", \"gateId\") "
        "VALUES ('tech1', 'secret-hash', $1, $2, $3) RETURNING id",
        {d, l, g});
    // A user without any links. It must not turn up under a parent, which is what the expected
    // size of 1 checks below.
    auto loner = svc().sql().scalar("INSERT INTO \"user\" (username) VALUES ('nobody') RETURNING id");

    struct Case {
        std::string path;
        std::int64_t id;
        std::string entity;
    };
    for (auto& c : {Case{"divisions", division, "Division"}, Case{"locations", loc, "Location"}, Case{"gates", gate, "Gate"}}) {
        SCOPED_TRACE(c.path);
        auto r = readId(c.path, c.id);
        ASSERT_EQ(r.status, 200u) << r.body;
        auto rJson = r.json();
        auto& users = rJson.at("users").as_array();
        ASSERT_EQ(users.size(), 1u);
        auto& u = users[0].as_object();
        EXPECT_EQ(u.at("id"), json::value(std::stoll(user)));
        EXPECT_EQ(u.at("username"), json::value("tech1"));
        EXPECT_FALSE(u.contains("password"));
        EXPECT_FALSE(u.contains("roles"));
        EXPECT_FALSE(u.contains("workorders"));
        // The user's parents come as ids only, including the very record being read, so the
        // nesting stops here.
        EXPECT_EQ(u.at("division"), json::parse("{\"id\":" + d + "}"));
        EXPECT_EQ(u.at("location"), json::parse("{\"id\":" + l + "}"));
        EXPECT_EQ(u.at("gate"), json::parse("{\"id\":" + g + "}"));
        // Searches the raw body, so the value would be found under any member name and at any
        // depth.
        EXPECT_EQ(r.body.find("secret-hash"), std::string::npos);

        // The user row still refers to the record, so the delete is refused and the record stays
        // for the clean-up at the end.
        expectError(deleteId(c.path, c.id), 409,
                    "There was a conflict deleting " + c.entity + ".  Make sure it has not children.");
    }
    // The list is a separate request from the single read, so it is checked for the password as
    // well.
    auto all = get("divisions");
    ASSERT_EQ(all.status, 200u);
    EXPECT_EQ(all.body.find("secret-hash"), std::string::npos);

    // The users go first because they block the deletion of all three parents; the gate then goes
    // before its location for the same reason.
    svc().sql().query("DELETE FROM \"user\" WHERE id IN ($1, $2)", {user, loner});
    EXPECT_EQ(deleteId("gates", gate).status, 200u);
    EXPECT_EQ(deleteId("locations", loc).status, 200u);
    auto gone = deleteId("divisions", division);
    ASSERT_EQ(gone.status, 200u);
    EXPECT_EQ(gone.json().at("users"), json::array());
}

TEST_F(OrgLookupsTest, RepairTypeListsItsResponseTypesAsUnits) {
    // A response type names its repair type by a foreign key, which keeps the repair type from being deleted.
    auto rt = create("repairtypes", R"({"name":"Structural","color":"#123456"})");
    // Looks for columns other than `id` that refuse NULL. The insert below fills only the name and
    // the repair type, so a new required column is reported with a clear message and not as a
    // failed insert.
    auto cols = svc().sql().query(
        "SELECT column_name FROM information_schema.columns WHERE table_name = 'responseType' AND is_nullable = 'NO' "
        "AND column_name <> 'id'");
    ASSERT_TRUE(cols.empty()) << "responseType has required columns this test does not fill";
    auto resp = svc().sql().scalar("INSERT INTO \"responseType\" (name, \"repairTypeId\") VALUES ('Crack', $1) RETURNING id",
                                   {std::to_string(rt)});
    auto r = readId("repairtypes", rt);
    ASSERT_EQ(r.status, 200u) << r.body;
    auto rJson = r.json();
    auto& units = rJson.at("units").as_array();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].at("id"), json::value(std::stoll(resp)));
    EXPECT_EQ(units[0].at("repairtype"), json::parse("{\"id\":" + std::to_string(rt) + "}"));
    // A repair type without response types gives an empty array, so the units are picked by repair
    // type.
    EXPECT_EQ(readId("repairtypes", 1).json().at("units"), json::array());

    expectError(deleteId("repairtypes", rt), 409, "There was a conflict deleting RepairType.  Make sure it has not children.");
    // With its only child removed, the same delete that was just refused succeeds.
    svc().sql().query("DELETE FROM \"responseType\" WHERE id = $1", {resp});
    EXPECT_EQ(deleteId("repairtypes", rt).status, 200u);
}

// ---- reverting the later steps and seeds ----------------------------------------------------------------

class OrgLookupsRevertTest : public ServiceTest {
protected:
    // Gives a table's columns as one text in the same `name:type` form as the shape test, so
    // schemas can be compared as strings.
    static std::string columns(const std::string& table) { return columnsOf(svc().sql(), table); }
    static void run(const std::vector<fw::orm::Sql>& stmts) { runStatements(svc().sql(), stmts); }
};

// Runs each step backwards and forwards again on the live schema. Only the structure is compared:
// values held in a column that gets dropped do not come back.
TEST_F(OrgLookupsRevertTest, LaterStepsRevertAndApplyAgain) {
    struct Case {
        fw::orm::Migration m;
        std::string table;
        std::string column;  // what the step adds (+) or drops (-)
        // Tells which side is longer. For a step that adds columns the reverted table lacks them;
        // for one that drops a column, reverting brings it back.
        bool adds;
    };
    // PostgreSQL puts added columns at the end of a table, so each entry can be compared by
    // joining its columns onto the shorter text. Without Mod1 the part table ends at the common
    // columns; with it, `number:text` follows.
    std::vector<Case> cases = {
        {mdlGate::Mod1(), "gate", "locationId:bigint sortOrder:bigint", true},
        {mdlSignatureType::Mod1(), "signatureType", "isRequired:boolean", true},
        {mdlPart::Mod1(), "part", "number:text", true},
        {mdlLocation::Mod1(), "location", "labSettingId:bigint", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.m.name);
        auto applied = columns(c.table);
        run(c.m.revert());
        auto reverted = columns(c.table);
        if (c.adds) EXPECT_EQ(reverted + " " + c.column, applied);
        else EXPECT_EQ(applied + " " + c.column, reverted);
        // Puts the step back before the next case, so the schema is left as it was found.
        run(c.m.prepare());
        EXPECT_EQ(columns(c.table), applied);
    }
    // The gate's foreign key comes back with its column.
    EXPECT_EQ(svc().sql().scalar("SELECT count(*) FROM pg_constraint k JOIN pg_class c ON c.oid = k.conrelid "
                                 "WHERE c.relname = 'gate' AND k.contype = 'f'"),
              "1");
}

TEST_F(OrgLookupsRevertTest, SeedsRevertToEmptyAndApplyAgain) {
    struct Case {
        fw::orm::Migration m;
        std::string table;
        // Text and not a number, because it is joined into the snapshot string that the query
        // returns.
        std::string count;
    };
    // These are the seeds that number their rows from 1. Contact types get generated ids, so the
    // expected range below would not fit them.
    std::vector<Case> cases = {
        {mdlStatus::Seed(), "status", "8"},         {mdlPriority::Seed(), "priority", "4"},
        {mdlRepairType::Seed(), "repairType", "4"}, {mdlSignatureType::Seed(), "signatureType", "2"},
        {mdlState::Seed(), "state", "50"},
    };
    for (auto& c : cases) {
        // The seed numbers its rows from 1 up.
        auto snapshot = [&] {
            // Joins count, lowest and highest id into one text. With unique ids, "8:1-8" leaves no
            // gap: eight rows between 1 and 8 must be all of them.
            return svc().sql().scalar("SELECT count(*) || ':' || min(id) || '-' || max(id) FROM \"" + c.table + "\"");
        };
        // For statuses the expected text is "8:1-8", for states "50:1-50". The lambda is passed
        // along uncalled, so the helper can take the snapshot when it needs it.
        expectSeedRevertsAndApplies(svc().sql(), c.m, c.table, c.count + ":1-" + c.count, snapshot);
    }
}

}  // namespace
