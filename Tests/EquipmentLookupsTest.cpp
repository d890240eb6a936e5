// The equipment, fluid and measurement lookups, black box: schema and migration places, seed rows, member
// sets and their order, parents and children, refused bodies, dangling and NULL links, foreign-key
// refusals, and the later steps' reverts, each against the running service.

#include "App/Models/BaseTables/mdlComparisonType.hpp"
#include "App/Models/BaseTables/mdlDataType.hpp"
#include "App/Models/BaseTables/mdlEquipmentType.hpp"
#include "App/Models/BaseTables/mdlInputType.hpp"
#include "App/Models/BaseTables/ChildTables/mdlResponseType.hpp"
#include "App/Models/BaseTables/mdlValueType.hpp"
#include "App/Models/BaseTables/mdlViscosity.hpp"
#include "App/Models/LinkingTables/mdlXFluidViscosity.hpp"
#include "Support/ApiTest.hpp"
#include "Support/JsonChecks.hpp"
#include "Support/SchemaChecks.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace json = boost::json;
using namespace testsupport;

namespace {


// Fixture for the tests that go through the service's HTTP answers. Its two helpers report a bad
// answer as a test failure and still return a value, so a caller that depends on the content has
// to check the size or the element itself.
class EquipmentLookupsTest : public ApiTest {
protected:
    // The element with the id in a fresh list of the collection (null, and a failure, when it is missing).
    static json::value element(const std::string& path, std::int64_t id) {
        auto all = list(path);
        // The record is returned by value, because the list it was found in lives only as long as
        // this call.
        if (auto* rec = findId(all, id)) return *rec;
        ADD_FAILURE() << path << " lists no id " << id;
        return nullptr;
    }
    static json::array list(const std::string& path) {
        auto r = get(path);
        EXPECT_EQ(r.status, 200u) << path << ": " << r.body;
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // above and an empty array goes back. A caller then sees zero elements as well as the
        // status failure.
        if (r.status != 200) return {};
        return r.json().as_array();
    }
};

// ---- migration places -----------------------------------------------------------------------------------

TEST(EquipmentLookupsMigrationList, EveryStepStandsAtItsPlace) {
    // The key is the step's place in the whole migration list. The map is partial: places such as
    // 4 and 5 are absent, and it claims nothing about them. A step inserted earlier in the list
    // shifts the later places, so those numbers have to move with it.
    const std::map<int, std::string> expected = {
        {2, "App.mdlComparisonType.Create"}, {3, "App.mdlComparisonType.Seed"},
        {6, "App.mdlDataType.Create"},       {7, "App.mdlDataType.Seed"},
        {8, "App.mdlUnit.Create"},           {9, "App.mdlValueType.Create"},
        {10, "App.mdlValueType.Seed"},       {11, "App.mdlInputType.Create"},
        {12, "App.mdlInputType.Seed"},       {28, "App.mdlFluid.Create"},
        {29, "App.mdlFuel.Create"},          {36, "App.mdlViscosity.Create"},
        {44, "App.mdlResponseType.Create"},  {48, "App.mdlXFluidViscosity.Create"},
        {49, "App.mdlEquipmentType.Create"}, {50, "App.mdlEquipmentType.Seed"},
        {72, "App.mdlXFluidViscosity.Mod1"}, {74, "App.mdlResponseType.Mod1"},
        {112, "App.mdlViscosity.Mod1"},
    };
    expectMigrationPlaces(expected);
    // Tables that foreign keys name must come first: repair types before the response types' link, users and
    // roles before the link table's first step.
    auto names = migrationNames();
    auto at = [&](const std::string& n) { return indexOf(names, n); };
    EXPECT_LT(at("App.mdlRepairType.Create"), at("App.mdlResponseType.Mod1"));
    // The link table's first step creates columns that refer to users and roles, and its Mod1 step
    // later replaces them with fluid and viscosity, as the revert test below shows. The order is
    // checked just for names whose index lies inside the list; one that is not found is passed
    // over.
    for (auto n : {"App.mdlUser.Create", "App.mdlRole.Create"})
        if (at(n) < static_cast<std::ptrdiff_t>(names.size())) {
            EXPECT_LT(at(n), at("App.mdlXFluidViscosity.Create")) << n;
        }
}

// ---- schema ---------------------------------------------------------------------------------------------

TEST_F(EquipmentLookupsTest, TablesHaveExactlyTheirColumnsInOrder) {
    // The expected shapes are plain text joined without a separator, so each piece added after
    // this one has to bring its own leading space. Order counts too: moving a column within the
    // text fails the comparison even if the table has the same set of columns.
    const std::string named = "id:bigint name:text description:text";
    expectTableShapes(svc().sql(), {
        {"dataType", named + kCommonColumns},
        {"unit", named + " isActive:boolean dataTypeId:bigint" + kCommonColumns},
        {"valueType", named + kCommonColumns},
        {"comparisonType", named + kCommonColumns},
        {"inputType", named + kCommonColumns},
        {"equipmentType", named + " isActive:boolean" + kCommonColumns},
        {"fluid", named + " sortOrder:bigint isActive:boolean" + kCommonColumns},
        {"fuel", named + " sortOrder:bigint isActive:boolean" + kCommonColumns},
        // Columns that later steps added stand at the end.
        {"viscosity", named + " isActive:boolean" + kCommonColumns + " sortOrder:bigint"},
        {"responseType", "id:bigint name:text color:text isActive:boolean" + kCommonColumns + " repairTypeId:bigint"},
        {"xFluidViscosity", "id:bigint sortOrder:bigint" + kCommonColumns + " fluidId:bigint viscosityId:bigint"},
    });
}

TEST_F(EquipmentLookupsTest, OnlyTheLinkTableAndResponseTypesHaveForeignKeys) {
    // An empty list is a claim as well: the table must have no foreign key. The tests further down
    // build on this, since a unit can be saved with a data type id that no row has, while a
    // response type or a link with such an id is refused with 409.
    expectForeignKeys(svc().sql(), {
        {"dataType", {}},
        {"unit", {}},  // "dataTypeId" is checked by nothing
        {"valueType", {}},
        {"comparisonType", {}},
        {"inputType", {}},
        {"equipmentType", {}},
        {"fluid", {}},
        {"fuel", {}},
        {"viscosity", {}},
        {"responseType", {"repairTypeId->repairType.id"}},
        {"xFluidViscosity", {"fluidId->fluid.id", "viscosityId->viscosity.id"}},
    });
}

TEST_F(EquipmentLookupsTest, MigrationLogRecordsEveryStep) {
    // These are the same steps as in the test of the places above, so a step added to one list
    // belongs in the other too. That test looks at the order the program declares, this one at
    // what the database recorded.
    expectLoggedOnce(svc().sql(),
                     {"App.mdlComparisonType.Create", "App.mdlComparisonType.Seed", "App.mdlDataType.Create",
                      "App.mdlDataType.Seed", "App.mdlUnit.Create", "App.mdlValueType.Create", "App.mdlValueType.Seed",
                      "App.mdlInputType.Create", "App.mdlInputType.Seed", "App.mdlFluid.Create", "App.mdlFuel.Create",
                      "App.mdlViscosity.Create", "App.mdlResponseType.Create", "App.mdlXFluidViscosity.Create",
                      "App.mdlEquipmentType.Create", "App.mdlEquipmentType.Seed", "App.mdlXFluidViscosity.Mod1",
                      "App.mdlResponseType.Mod1", "App.mdlViscosity.Mod1"});
}

// ---- seeds ----------------------------------------------------------------------------------------------

TEST_F(EquipmentLookupsTest, SeededTablesHoldExactlyTheirRows) {
    struct Case {
        std::string path;
        std::string members;                                    // every element, in order
        // The id is not written down but follows from the position, so the order of the entries
        // matters: the third entry of "datatypes", Decimal, is expected under id 3.
        std::vector<std::pair<const char*, json::value>> rows;  // name and description of ids 1, 2, ...
    };
    const json::value none = nullptr;
    const std::vector<Case> cases = {
        {"datatypes",
         "id name description units" + kCommonMembers,
         {{"String", none}, {"Integer", none}, {"Decimal", none}, {"Date Time", none}, {"Boolean", none}}},
        {"valuetypes",
         "id name description" + kCommonMembers,
         {{"Base", none}, {"Max", none}, {"Min", none}, {"Variance", none}}},
        {"comparisontypes",
         "id name description" + kCommonMembers,
         {{"Range", "must be between a maximum and minimum"},
          {"Min", "must be greater than or equal"},
          {"Max", "must be less than or equal"},
          {"Equals", "must be equal"},
          {"Variance", "must be between the base plus or minus a variance"}}},
        {"inputtypes",
         "id name description inspectionitems" + kCommonMembers,
         {{"None", none}, {"Radio Button List", none}, {"Dropdown List", none}, {"Freeform", none}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto all = list(c.path);
        // The exact count together with the lookup of each id below proves that the table holds
        // these rows and no others. It also means that a row left behind in the same database by
        // another test makes this one fail, which is why the tests here delete what they create.
        ASSERT_EQ(all.size(), c.rows.size());
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            std::int64_t id = static_cast<std::int64_t>(i) + 1;
            SCOPED_TRACE("id " + str(id));
            auto* rec = findId(all, id);
            ASSERT_NE(rec, nullptr);
            EXPECT_EQ(memberList(*rec), c.members);
            EXPECT_EQ(rec->at("name"), json::value(c.rows[i].first));
            EXPECT_EQ(rec->at("description"), c.rows[i].second);
            expectSeedBookkeeping(*rec);
            // Of the four collections, "datatypes" has "units" and "inputtypes" has
            // "inspectionitems"; the other two have neither, hence the check that the member
            // exists. A missing member is already caught by the comparison of the member list, so
            // here it is enough that a present one is an empty array.
            for (auto children : {"units", "inspectionitems"})
                if (rec->contains(children)) {
                    EXPECT_EQ(rec->at(children), json::array()) << children;
                }
        }
    }
    // The two tables number Min and Max the other way round from each other.
    EXPECT_EQ(readId("comparisontypes", 2).json().at("name"), json::value("Min"));
    EXPECT_EQ(readId("valuetypes", 2).json().at("name"), json::value("Max"));
    EXPECT_EQ(readId("comparisontypes", 4).json().at("description"), json::value("must be equal"));
    EXPECT_EQ(readId("valuetypes", 4).json().at("name"), json::value("Variance"));
    // Id 5 is one past the last seeded value type, so this also shows that the seed stops at four.
    expectError(readId("valuetypes", 5), 404, "ValueType was not found.");

    // These collections have no seed step and must start empty. Like the counts above, this holds
    // only as long as tests on the same database remove their own rows.
    for (auto path : {"units", "fluids", "viscosities", "fuels", "responsetypes", "xfluidviscosities"})
        EXPECT_EQ(list(path), json::array()) << path << " is seeded";
}

// This seed leaves the ids to the identity column, so which of the two names gets id 1 is not
// fixed. The names are therefore compared as a set, and the ids are checked on their own.
TEST_F(EquipmentLookupsTest, EquipmentTypesAreSeededWithGeneratedIds) {
    auto all = list("equipmenttypes");
    ASSERT_EQ(all.size(), 2u);
    // The map sorts by id and would fold two equal ids into one entry, so the size check after the
    // loop proves that the ids differ, and its first and last keys are the lowest and the highest
    // id.
    std::map<std::int64_t, std::string> byId;
    for (auto& v : all) {
        auto& o = v.as_object();
        EXPECT_EQ(memberList(v), "id name description isactive" + kCommonMembers);
        byId[o.at("id").as_int64()] = std::string(o.at("name").as_string());
        EXPECT_EQ(o.at("description"), json::value(nullptr));
        EXPECT_EQ(o.at("isactive"), json::value(nullptr));
        expectSeedBookkeeping(o);
    }
    // The first two ids of the identity, one each.
    ASSERT_EQ(byId.size(), 2u);
    EXPECT_EQ(byId.begin()->first, 1);
    EXPECT_EQ(byId.rbegin()->first, 2);
    // The index operator would add an empty name for an id that is missing, and the comparison of
    // the sets would then fail, so a wrong id cannot slip through here.
    EXPECT_EQ((std::set<std::string>{byId[1], byId[2]}), (std::set<std::string>{"Prime", "Attachment"}));

    auto id = create("equipmenttypes", R"({"name":"Trailer"})");
    // The check is "greater than 2" and not "equal to 3", because an identity does not hand out a
    // number again after its row is deleted. An earlier insert on the same database may already
    // have used 3.
    EXPECT_GT(id, 2);
    EXPECT_EQ(deleteId("equipmenttypes", id).status, 200u);
}

// In PostgreSQL a row inserted with an explicit id does not move the identity's counter. Unless
// the seed step moves it as well, the first ordinary insert would be given id 1 and collide with
// the seeded row.
TEST_F(EquipmentLookupsTest, InsertsAfterSeedsWithExplicitIdsGetFreshIds) {
    // The number is the highest id that the seed writes, so it has to grow with the seed: five
    // data types mean 5, and the next insert must get a larger id.
    const std::vector<std::pair<std::string, std::int64_t>> seeded = {
        {"datatypes", 5}, {"valuetypes", 4}, {"comparisontypes", 5}, {"inputtypes", 4}};
    // An ASSERT that fails inside the helper leaves just the helper. This wrapper ends the test
    // too, so the loop does not go on to the next collection after a broken one.
    for (auto& [path, highest] : seeded) ASSERT_NO_FATAL_FAILURE(expectFreshIdAfterSeed(path, highest));
}

// ---- the shared shape, per collection --------------------------------------------------------------------

struct Collection {
    std::string path;
    // The word the service puts into its messages, for example "Fluid" in "Fluid's ID was not
    // supplied.  Fluid will not be deleted". It is spelled differently from the path, so the one
    // cannot be derived from the other.
    std::string entity;
};

// The list is built at the first call and then kept until the program ends, so the returned
// reference stays valid for callers that loop over it.
const std::vector<Collection>& collections() {
    static const std::vector<Collection> c = {
        {"datatypes", "DataType"},
        {"units", "Unit"},
        {"valuetypes", "ValueType"},
        {"comparisontypes", "ComparisonType"},
        {"inputtypes", "InputType"},
        {"equipmenttypes", "EquipmentType"},
        {"fluids", "Fluid"},
        {"viscosities", "Viscosity"},
        {"fuels", "Fuel"},
        {"responsetypes", "ResponseType"},
        {"xfluidviscosities", "XFluidViscosity"},
    };
    return c;
}

TEST_F(EquipmentLookupsTest, EveryCollectionAnswersWithItsEntityWord) {
    for (auto& c : collections()) {
        // The trace adds the path to failures reported from inside the helper, which would
        // otherwise not tell which round of the loop they belong to.
        SCOPED_TRACE(c.path);
        expectCollectionMessages(c.path, c.entity);
    }
}

TEST_F(EquipmentLookupsTest, RecordsCarryExactlyTheirMembersInOrder) {
    // The link record needs a fluid and a viscosity that exist, because its foreign keys refuse
    // unknown ids. Both are created first so that their ids can go into the last body of the
    // table.
    auto fluid = create("fluids", R"({"name":"Hydraulic oil"})");
    auto viscosity = create("viscosities", R"({"name":"10W-30"})");
    // Each case has two member lists because a write and a read answer differently: the first is
    // for the answer to a write, the second for a read. A new data type is answered without
    // "units" but read with it, and the same goes for "inspectionitems", "workorders" and
    // "responses". The lists are ordered, so fluids have "sortorder" before "isactive" and
    // viscosities have it after.
    const std::vector<RecordCase> cases = {
        {"datatypes", R"({"name":"Probe"})", "id name description" + kCommonMembers,
         "id name description units" + kCommonMembers},
        {"units", R"({"name":"Probe","datatype":{"id":2}})", "id name description isactive datatype" + kCommonMembers,
         "id name description isactive datatype" + kCommonMembers},
        {"valuetypes", R"({"name":"Probe"})", "id name description" + kCommonMembers,
         "id name description" + kCommonMembers},
        {"comparisontypes", R"({"name":"Probe"})", "id name description" + kCommonMembers,
         "id name description" + kCommonMembers},
        {"inputtypes", R"({"name":"Probe"})", "id name description" + kCommonMembers,
         "id name description inspectionitems" + kCommonMembers},
        {"equipmenttypes", R"({"name":"Probe"})", "id name description isactive" + kCommonMembers,
         "id name description isactive" + kCommonMembers},
        {"fluids", R"({"name":"Probe"})", "id name description sortorder isactive" + kCommonMembers,
         "id name description sortorder isactive" + kCommonMembers},
        {"viscosities", R"({"name":"Probe"})", "id name description isactive sortorder" + kCommonMembers,
         "id name description isactive sortorder" + kCommonMembers},
        {"fuels", R"({"name":"Probe"})", "id name description sortorder isactive" + kCommonMembers,
         "id name description sortorder isactive workorders" + kCommonMembers},
        {"responsetypes", R"({"name":"Probe","repairtype":{"id":2}})",
         "id name color isactive repairtype" + kCommonMembers,
         "id name color isactive repairtype responses" + kCommonMembers},
        {"xfluidviscosities", R"({"fluid":{"id":)" + str(fluid) + R"(},"viscosity":{"id":)" + str(viscosity) + "}}",
         "id fluid viscosity sortorder" + kCommonMembers, "id fluid viscosity sortorder" + kCommonMembers},
    };
    expectRecordRoundTrips(cases);
    // These two deletes can answer 200 only when the probe link is gone, since a link that names
    // the fluid or the viscosity turns the delete into a 409.
    EXPECT_EQ(deleteId("fluids", fluid).status, 200u);
    EXPECT_EQ(deleteId("viscosities", viscosity).status, 200u);
}

// A body without an id creates a row and answers 201; one with an id updates that row and answers
// 202. The stored columns are read by SQL next to the answers, so a value that is merely echoed
// from the body but not saved would be noticed.
TEST_F(EquipmentLookupsTest, CreateAndUpdateWriteEveryField) {
    auto with = post("viscosities", R"({"name":"5W-40","sortorder":3,"isactive":false})");
    ASSERT_EQ(with.status, 201u) << with.body;
    auto v1 = with.json().at("id").as_int64();
    EXPECT_EQ(with.json().at("sortorder"), json::value(3));
    EXPECT_EQ(sqlValue("SELECT \"sortOrder\" FROM viscosity WHERE id = $1", v1), "3");
    auto without = post("viscosities", R"({"name":"0W-20"})");
    ASSERT_EQ(without.status, 201u) << without.body;
    auto v2 = without.json().at("id").as_int64();
    EXPECT_EQ(without.json().at("sortorder"), json::value(nullptr));
    EXPECT_EQ(sqlValue("SELECT \"sortOrder\" IS NULL FROM viscosity WHERE id = $1", v2), "t");

    // An update writes every field: what the body leaves out is stored as NULL.
    auto u = post("viscosities", R"({"id":)" + str(v1) + R"(,"name":"5W-40"})");
    ASSERT_EQ(u.status, 202u) << u.body;
    // The row was created with sort order 3 and isActive false, so both columns had a value to
    // lose. The cast to text makes PostgreSQL spell the result "true"; without a cast the same
    // kind of check gives "t", as above.
    EXPECT_EQ(
        sqlValue("SELECT (\"sortOrder\" IS NULL AND \"isActive\" IS NULL)::text FROM viscosity WHERE id = $1", v1),
        "true");

    // The same holds for seeded rows; the comparison type is put back afterwards.
    ASSERT_EQ(post("comparisontypes", R"({"id":1,"name":"Range"})").status, 202u);
    EXPECT_EQ(readId("comparisontypes", 1).json().at("description"), json::value(nullptr));
    // The seed had stored -1 here. The short body removes it along with the description, so a
    // client that wants to keep a field has to send it back with each update.
    EXPECT_EQ(readId("comparisontypes", 1).json().at("createuserid"), json::value(nullptr));
    // To restore the row the body must name both user ids as well as the description; whichever it
    // left out would be stored as NULL, and the row would no longer match its seed.
    ASSERT_EQ(post("comparisontypes", R"({"id":1,"name":"Range","description":"must be between a maximum and minimum",
                                          "createuserid":-1,"updateuserid":-1})")
                  .status,
              202u);
    EXPECT_EQ(readId("comparisontypes", 1).json().at("description"),
              json::value("must be between a maximum and minimum"));

    EXPECT_EQ(deleteId("viscosities", v1).status, 200u);
    EXPECT_EQ(deleteId("viscosities", v2).status, 200u);
    // The row is already gone at this point. An id that matches no row gets the same "ID was not
    // supplied" text, although the request did carry one.
    expectError(deleteId("viscosities", v2), 404, "Viscosity's ID was not supplied.  Viscosity will not be deleted");
}

// ---- data types and units -------------------------------------------------------------------------------

TEST_F(EquipmentLookupsTest, DataTypeAndUnitEmbedEachOtherOneLevelDeep) {
    auto r = post("units", R"({"name":"Litre","description":"volume","isactive":true,"datatype":{"id":3}})");
    ASSERT_EQ(r.status, 201u) << r.body;
    auto unit = r.json().at("id").as_int64();
    // The answer to a write holds just the id of the parent. The full data type appears when the
    // unit is read, as checked further down.
    EXPECT_EQ(r.json().at("datatype"), idOnly(3));
    EXPECT_EQ(sqlValue("SELECT \"dataTypeId\" FROM unit WHERE id = $1", unit), "3");

    // Under its data type, and only there: a plain row whose data type is its id.
    auto types = list("datatypes");
    // The loop covers the five seeded data types. The unit was given data type 3, so it must turn
    // up there, and the other four must show an empty array and not a missing member.
    for (std::int64_t dt = 1; dt <= 5; ++dt) {
        auto* rec = findId(types, dt);
        ASSERT_NE(rec, nullptr) << dt;
        auto& units = rec->at("units").as_array();
        if (dt != 3) {
            EXPECT_EQ(units, json::array()) << dt;
            continue;
        }
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(memberList(units[0]), "id name description isactive datatype" + kCommonMembers);
        EXPECT_EQ(units[0].at("id"), json::value(unit));
        // Data type and unit refer to each other, so embedding has to stop somewhere: inside a
        // data type, the unit's own data type shrinks to an id, and inside a unit, the data type
        // comes without its units.
        EXPECT_EQ(units[0].at("datatype"), idOnly(3));
        EXPECT_EQ(units[0].at("isactive"), json::value(true));
    }
    EXPECT_EQ(readId("datatypes", 3).json().at("units").as_array().size(), 1u);

    // In the unit's own answers, the whole data type, without its units.
    auto read = readId("units", unit);
    ASSERT_EQ(read.status, 200u) << read.body;
    auto dt = read.json().at("datatype");
    EXPECT_EQ(memberList(dt), "id name description" + kCommonMembers);
    EXPECT_EQ(dt.at("id"), json::value(3));
    EXPECT_EQ(dt.at("name"), json::value("Decimal"));
    EXPECT_EQ(dt.at("createuserid"), json::value(-1));
    // The list and the single read have to embed the same data type, so the whole value is
    // compared instead of checking its members again.
    EXPECT_EQ(element("units", unit).at("datatype"), dt);

    // A data type body's "units" is ignored, and so is the unit it names.
    auto d = post("datatypes", R"({"name":"Duration","units":[{"id":)" + str(unit) + "}]}");
    ASSERT_EQ(d.status, 201u) << d.body;
    EXPECT_FALSE(d.json().as_object().contains("units"));
    EXPECT_EQ(d.json().at("description"), json::value(nullptr));
    auto duration = d.json().at("id").as_int64();
    EXPECT_EQ(sqlValue("SELECT description IS NULL FROM \"dataType\" WHERE id = $1", duration), "t");
    // Had the body's "units" been taken over, the unit would now carry the id of the new data type
    // instead of 3.
    EXPECT_EQ(sqlValue("SELECT \"dataTypeId\" FROM unit WHERE id = $1", unit), "3");
    EXPECT_EQ(readId("datatypes", duration).json().at("units"), json::array());

    auto gone = deleteId("units", unit);
    ASSERT_EQ(gone.status, 200u) << gone.body;
    // The answer to a delete shows the record as a read would have shown it, with the whole data
    // type and not just its id.
    EXPECT_EQ(gone.json().at("datatype").at("name"), json::value("Decimal"));
    EXPECT_EQ(deleteId("datatypes", duration).status, 200u);
}

// The check concerns the form of the body: the data type must be an object whose id is a whole
// number, so the text "3" and the number 1.5 are both refused with 406. Whether such a data type
// exists is not asked, and the next test saves a unit with an id that no row has.
TEST_F(EquipmentLookupsTest, UnitBodiesMustNameADataType) {
    const std::string notFormatted = "Unit json not formatted correctly or is missing parents.";
    for (auto body : {R"({"name":"x"})", R"({"name":"x","datatype":{}})", R"({"name":"x","datatype":{"id":null}})",
                      R"({"name":"x","datatype":{"id":"3"}})", R"({"name":"x","datatype":{"id":1.5}})",
                      R"({"name":"x","datatype":3})", R"({"name":"x","datatype":null})"})
        expectError(post("units", body), 406, notFormatted);
    // The refused bodies all use the name x, so a count of zero shows that none of them was stored
    // before its error was sent.
    EXPECT_EQ(sqlValue("SELECT count(*) FROM unit WHERE name = 'x'"), "0");
}

// Reading a unit needs its data type's row, yet no foreign key guarantees that it exists. The test
// brings a unit into each such state, by deleting the data type, by naming an unknown id and by
// storing NULL, and repairs or removes it before going on to the next.
TEST_F(EquipmentLookupsTest, UnitsWhoseDataTypeIsGoneOrNullCannotBeRead) {
    auto doomed = create("datatypes", R"({"name":"Doomed"})");
    auto orphan = create("units", R"({"name":"Orphan","datatype":{"id":)" + str(doomed) + "}}");
    auto healthy = create("units", R"({"name":"Healthy","datatype":{"id":1}})");

    // No foreign key keeps the data type: it goes, with its units in the answer.
    auto gone = deleteId("datatypes", doomed);
    ASSERT_EQ(gone.status, 200u) << gone.body;
    ASSERT_EQ(gone.json().at("units").as_array().size(), 1u);
    EXPECT_EQ(gone.json().at("units").at(0).at("id"), json::value(orphan));
    EXPECT_EQ(sqlValue("SELECT \"dataTypeId\" FROM unit WHERE id = $1", orphan), str(doomed));

    // One unit that cannot be read makes the whole list fail, even though the healthy one can
    // still be read by its own id. That is why each broken unit has to be dealt with before the
    // list is used again.
    expectListFails("units");
    expectUnreadable("units", "Unit", orphan);
    EXPECT_EQ(readId("units", healthy).status, 200u);
    // The data types' side is not affected by the orphan: the list still works and holds the five
    // seeded rows, without the deleted one.
    EXPECT_EQ(list("datatypes").size(), 5u);

    // Pointing it at an existing data type makes it readable again; pointing it nowhere breaks it again.
    ASSERT_EQ(post("units", R"({"id":)" + str(orphan) + R"(,"name":"Orphan","datatype":{"id":2}})").status, 202u);
    // The repaired orphan and the healthy unit. The update went through although the unit could
    // not be read at that moment, so a broken row can be mended through the service itself.
    EXPECT_EQ(list("units").size(), 2u);
    auto stray = post("units", R"({"name":"Stray","datatype":{"id":987654}})");
    // Saving with an unknown data type succeeds; the trouble shows up at the next read.
    ASSERT_EQ(stray.status, 201u) << stray.body;
    auto strayId = stray.json().at("id").as_int64();
    expectListFails("units");
    expectUnreadable("units", "Unit", strayId);
    ASSERT_EQ(post("units", R"({"id":)" + str(strayId) + R"(,"name":"Stray","datatype":{"id":4}})").status, 202u);
    EXPECT_EQ(list("units").size(), 3u);

    // A row that holds no data type at all belongs to none and cannot be read.
    auto nullRow = std::stoll(sqlValue("INSERT INTO unit (name) VALUES ('Untyped') RETURNING id"));
    expectListFails("units");
    expectUnreadable("units", "Unit", nullRow);
    for (auto& dt : list("datatypes"))
        for (auto& u : dt.at("units").as_array()) EXPECT_NE(u.at("id"), json::value(nullRow));
    // While this row stands, listing the units fails, and the last check of this test needs that
    // list.
    svc().sql().query("DELETE FROM unit WHERE id = $1", {str(nullRow)});

    // A unit that only a location names can be deleted; the location keeps the stale id.
    auto location = create("locations", R"({"name":"Tank farm","state":{"id":1},"unit":{"id":)" + str(healthy) + "}}");
    // The location is read before the unit is deleted, to show that its link really led to the
    // unit and that what follows is a link gone stale.
    ASSERT_EQ(readId("locations", location).json().at("unit").at("name"), json::value("Healthy"));
    // A foreign key on the location's unit id would have refused this delete or changed the
    // location. The next check finds the old id still in place, so there is none.
    EXPECT_EQ(deleteId("units", healthy).status, 200u);
    EXPECT_EQ(sqlValue("SELECT \"unitId\" FROM location WHERE id = $1", location), str(healthy));
    svc().sql().query("DELETE FROM location WHERE id = $1", {str(location)});

    EXPECT_EQ(deleteId("units", orphan).status, 200u);
    EXPECT_EQ(deleteId("units", strayId).status, 200u);
    EXPECT_EQ(list("units"), json::array());
}

// ---- response types -------------------------------------------------------------------------------------

TEST_F(EquipmentLookupsTest, ResponseTypesNeedAnExistingRepairType) {
    const std::string notFormatted = "ResponseType json not formatted correctly or is missing parents.";
    // These bodies fail on their form with 406 before the foreign key matters. The unknown but
    // well-formed id after the loop passes that check and is stopped by the database, which gives
    // 409.
    for (auto body : {R"({"name":"x"})", R"({"name":"x","repairtype":{}})", R"({"name":"x","repairtype":{"id":null}})",
                      R"({"name":"x","repairtype":{"id":"2"}})", R"({"name":"x","repairtype":2})"})
        expectError(post("responsetypes", body), 406, notFormatted);
    expectError(post("responsetypes", R"({"name":"x","repairtype":{"id":987654}})"), 409,
                "Something conflicts in the database. ResponseType cannot be saved.");
    EXPECT_EQ(sqlValue("SELECT count(*) FROM \"responseType\" WHERE name = 'x'"), "0");

    // The body also carries "responses", the child list that a read would show. It must have no
    // effect on the save and must not come back in the answer.
    auto r = post("responsetypes", R"({"name":"Worn","color":"#FFCC00","isactive":true,"repairtype":{"id":2},
                                      "responses":[{"id":1}]})");
    ASSERT_EQ(r.status, 201u) << r.body;
    auto worn = r.json().at("id").as_int64();
    EXPECT_EQ(r.json().at("repairtype"), idOnly(2));
    EXPECT_FALSE(r.json().as_object().contains("responses"));
    // Names are not unique, not even under one repair type.
    auto twin = create("responsetypes", R"({"name":"Worn","repairtype":{"id":2}})");

    auto read = readId("responsetypes", worn);
    ASSERT_EQ(read.status, 200u) << read.body;
    auto rt = read.json().at("repairtype");
    EXPECT_EQ(memberList(rt), "id name description color" + kCommonMembers);
    // Repair type 2 is not created here but has to be in the database already, under this name.
    // The same goes for 3, used below, and for 4, which the next test expects to be called "NA".
    EXPECT_EQ(rt.at("name"), json::value("Recommended"));
    EXPECT_EQ(rt.at("color"), json::value("#FFCC00"));
    EXPECT_EQ(element("responsetypes", twin).at("repairtype"), rt);

    // The repair type lists both under "units", as plain rows.
    auto units = readId("repairtypes", 2).json().at("units").as_array();
    // Worn and its twin, and nothing else: a response type left behind on repair type 2 would make
    // this count fail.
    ASSERT_EQ(units.size(), 2u);
    for (auto& u : units) {
        EXPECT_EQ(memberList(u), "id name color isactive repairtype" + kCommonMembers);
        EXPECT_EQ(u.at("repairtype"), idOnly(2));
    }
    EXPECT_EQ(readId("repairtypes", 3).json().at("units"), json::array());

    // Moving one to another repair type, and to one that does not exist.
    ASSERT_EQ(post("responsetypes", R"({"id":)" + str(twin) + R"(,"name":"Worn","repairtype":{"id":3}})").status, 202u);
    EXPECT_EQ(readId("repairtypes", 3).json().at("units").as_array().size(), 1u);
    expectError(post("responsetypes", R"({"id":)" + str(twin) + R"(,"name":"Lost","repairtype":{"id":987654}})"), 409,
                "Something conflicts in the database. ResponseType cannot be saved.");
    // The refused update tried to change the name to "Lost" as well. Reading name and link
    // together as "Worn:3" shows that neither was changed, so a refused update leaves nothing half
    // written.
    EXPECT_EQ(sqlValue("SELECT name || ':' || \"repairTypeId\" FROM \"responseType\" WHERE id = $1", twin), "Worn:3");

    auto gone = deleteId("responsetypes", worn);
    ASSERT_EQ(gone.status, 200u) << gone.body;
    EXPECT_EQ(gone.json().at("repairtype").at("name"), json::value("Recommended"));
    EXPECT_EQ(deleteId("responsetypes", twin).status, 200u);
}

TEST_F(EquipmentLookupsTest, ResponseTypeWithoutRepairTypeCannotBeReadUntilUpdated) {
    // Like a row that stood in the table before the repair-type link was added.
    auto legacy =
        std::stoll(sqlValue("INSERT INTO \"responseType\" (name, color) VALUES ('Legacy', '#010101') RETURNING id"));
    // The insert leaves the link column out, which the table allows, so the column may be NULL
    // even though the service insists on a repair type in each body.
    expectListFails("responsetypes");
    expectUnreadable("responsetypes", "ResponseType", legacy);

    // An update does not need to read the row first.
    auto u = post("responsetypes", R"({"id":)" + str(legacy) + R"(,"name":"Legacy","repairtype":{"id":4}})");
    ASSERT_EQ(u.status, 202u) << u.body;
    EXPECT_EQ(readId("responsetypes", legacy).json().at("repairtype").at("name"), json::value("NA"));
    // The row was inserted with a color, but the repairing update does not mention one, so the
    // color is lost. Mending a row this way requires sending back each field that should survive.
    EXPECT_EQ(readId("responsetypes", legacy).json().at("color"), json::value(nullptr));
    EXPECT_EQ(deleteId("responsetypes", legacy).status, 200u);
    EXPECT_EQ(list("responsetypes"), json::array());
}

// ---- fluid-viscosity links ------------------------------------------------------------------------------

TEST_F(EquipmentLookupsTest, LinkBodiesMustNameAnExistingFluidAndViscosity) {
    auto fluid = create("fluids", R"({"name":"Coolant"})");
    auto viscosity = create("viscosities", R"({"name":"ISO 46"})");
    // The two fragments have no outer braces, so that the bodies below can be put together from
    // one good half and one bad or missing half. Each refusal is then due to the side under test.
    const std::string f = R"("fluid":{"id":)" + str(fluid) + "}";
    const std::string v = R"("viscosity":{"id":)" + str(viscosity) + "}";
    const std::string notFormatted = "XFluidViscosity json not formatted correctly or is missing parents.";
    for (auto& body : std::vector<std::string>{"{" + f + "}", "{" + v + "}", R"({"fluid":{},)" + v + "}",
                                               R"({"fluid":{"id":null},)" + v + "}", R"({"fluid":1,)" + v + "}",
                                               "{" + f + R"(,"viscosity":{"id":"1"}})", R"({"sortorder":1})"})
        expectError(post("xfluidviscosities", body), 406, notFormatted);
    const std::string conflict = "Something conflicts in the database. XFluidViscosity cannot be saved.";
    // Each side has a foreign key of its own, so each is tried with an unknown id while the other
    // side is good.
    expectError(post("xfluidviscosities", R"({"fluid":{"id":987654},)" + v + "}"), 409, conflict);
    expectError(post("xfluidviscosities", "{" + f + R"(,"viscosity":{"id":987654}})"), 409, conflict);
    EXPECT_EQ(sqlValue("SELECT count(*) FROM \"xFluidViscosity\""), "0");
    // This works because no link was saved. One that had been stored in spite of its error would
    // block the deletes with 409.
    EXPECT_EQ(deleteId("fluids", fluid).status, 200u);
    EXPECT_EQ(deleteId("viscosities", viscosity).status, 200u);
}

// The fluid gets sort order 1, the link 2 and the viscosity 3. As the numbers differ, the checks
// can tell from which row a "sortorder" in the nested answer was taken.
TEST_F(EquipmentLookupsTest, LinksLoadTheWholeFluidAndViscosityAndKeepThemFromDeletion) {
    auto fluid = create("fluids", R"({"name":"Engine oil","sortorder":1,"isactive":true})");
    auto other = create("fluids", R"({"name":"Gear oil"})");
    auto viscosity = create("viscosities", R"({"name":"15W-40","sortorder":3})");
    // Again without outer braces, so that a body can add more members after it. With ids 7 and 9
    // it reads "fluid":{"id":7},"viscosity":{"id":9}.
    const std::string pair = R"("fluid":{"id":)" + str(fluid) + R"(},"viscosity":{"id":)" + str(viscosity) + "}";

    auto first = post("xfluidviscosities", "{" + pair + R"(,"sortorder":2})");
    ASSERT_EQ(first.status, 201u) << first.body;
    EXPECT_EQ(first.json().at("fluid"), idOnly(fluid));
    EXPECT_EQ(first.json().at("viscosity"), idOnly(viscosity));
    auto l1 = first.json().at("id").as_int64();
    // The same pair again, without a sort number.
    auto second = post("xfluidviscosities", "{" + pair + "}");
    // A 201 here means that the pair need not be unique: two links may join the same fluid and
    // viscosity, told apart by their own ids.
    ASSERT_EQ(second.status, 201u) << second.body;
    auto l2 = second.json().at("id").as_int64();
    EXPECT_EQ(second.json().at("sortorder"), json::value(nullptr));
    EXPECT_EQ(sqlValue("SELECT \"sortOrder\" IS NULL FROM \"xFluidViscosity\" WHERE id = $1", l2), "t");

    auto links = list("xfluidviscosities");
    ASSERT_EQ(links.size(), 2u);
    for (auto id : {l1, l2}) {
        auto* rec = findId(links, id);
        ASSERT_NE(rec, nullptr) << id;
        EXPECT_EQ(memberList(rec->at("fluid")), "id name description sortorder isactive" + kCommonMembers);
        EXPECT_EQ(rec->at("fluid").at("name"), json::value("Engine oil"));
        EXPECT_EQ(memberList(rec->at("viscosity")), "id name description isactive sortorder" + kCommonMembers);
        EXPECT_EQ(rec->at("viscosity").at("sortorder"), json::value(3));
    }
    // The loop above has already asserted that this link is in the list, so the pointer can be
    // used without another check.
    EXPECT_EQ(findId(links, l1)->at("sortorder"), json::value(2));

    // Neither side can go while a link names it; both can still be changed.
    expectError(deleteId("fluids", fluid), 409, "There was a conflict deleting Fluid.  Make sure it has not children.");
    expectError(deleteId("viscosities", viscosity), 409,
                "There was a conflict deleting Viscosity.  Make sure it has not children.");
    // The link stores just the fluid's id, so the new name shows up the next time the link is
    // read. Leaving out "sortorder" and "isactive" also sets both to NULL on the fluid.
    ASSERT_EQ(post("fluids", R"({"id":)" + str(fluid) + R"(,"name":"Motor oil"})").status, 202u);
    EXPECT_EQ(readId("xfluidviscosities", l1).json().at("fluid").at("name"), json::value("Motor oil"));

    // Moving the first link to the other fluid leaves the second link as the last one that names
    // the original fluid. Deleting that second link below is then enough to free it.
    ASSERT_EQ(post("xfluidviscosities", R"({"id":)" + str(l1) + R"(,"fluid":{"id":)" + str(other) +
                                            R"(},"viscosity":{"id":)" + str(viscosity) + "}}")
                  .status,
              202u);
    EXPECT_EQ(sqlValue("SELECT \"fluidId\" FROM \"xFluidViscosity\" WHERE id = $1", l1), str(other));

    auto gone = deleteId("xfluidviscosities", l2);
    ASSERT_EQ(gone.status, 200u) << gone.body;
    EXPECT_EQ(gone.json().at("fluid").at("name"), json::value("Motor oil"));
    EXPECT_EQ(deleteId("fluids", fluid).status, 200u);  // nothing names it any more
    expectError(deleteId("fluids", fluid), 404, "Fluid's ID was not supplied.  Fluid will not be deleted");
    // The link has to go before the viscosity and the other fluid, because it still names both and
    // would make their deletes fail with 409.
    EXPECT_EQ(deleteId("xfluidviscosities", l1).status, 200u);
    EXPECT_EQ(deleteId("viscosities", viscosity).status, 200u);
    EXPECT_EQ(deleteId("fluids", other).status, 200u);
}

TEST_F(EquipmentLookupsTest, LinkRowWithoutFluidOrViscosityCannotBeRead) {
    auto fluid = create("fluids", R"({"name":"Brake fluid"})");
    // One row with neither link, one with the fluid only.
    for (auto& fluidId : std::vector<std::optional<std::string>>{std::nullopt, str(fluid)}) {
        SCOPED_TRACE(fluidId.value_or("no fluid"));
        auto row = std::stoll(sqlValue(
            "INSERT INTO \"xFluidViscosity\" (\"fluidId\", \"sortOrder\") VALUES ($1, 9) RETURNING id", {fluidId}));
        expectListFails("xfluidviscosities");
        expectUnreadable("xfluidviscosities", "XFluidViscosity", row);
        // The row goes before the next round, so that the list can be checked as empty. In the
        // second round it also frees the fluid, which the row's foreign key would otherwise keep
        // from being deleted below.
        svc().sql().query("DELETE FROM \"xFluidViscosity\" WHERE id = $1", {str(row)});
        EXPECT_EQ(list("xfluidviscosities"), json::array());
    }
    EXPECT_EQ(deleteId("fluids", fluid).status, 200u);
}

// ---- reverting the later steps and seeds ----------------------------------------------------------------

class EquipmentLookupsRevertTest : public ServiceTest {};

// Runs the migration steps' own statements over the SQL connection, without a request to the
// service. Each revert is followed by the matching prepare, so the tables end with the columns
// they started with. The order matters for the link table, where Mod1 is reverted before Create
// and applied after it.
TEST_F(EquipmentLookupsRevertTest, LaterStepsRevertAndApplyAgain) {
    auto& sql = svc().sql();

    // The viscosity's sort order goes with its values.
    sql.query("INSERT INTO viscosity (name, \"sortOrder\") VALUES ('SAE 30', 7)");
    const std::string viscosity = "id:bigint name:text description:text isActive:boolean" + kCommonColumns;
    runStatements(sql, mdlViscosity::Mod1().revert());
    EXPECT_EQ(columnsOf(sql, "viscosity"), viscosity);
    runStatements(sql, mdlViscosity::Mod1().prepare());
    EXPECT_EQ(columnsOf(sql, "viscosity"), viscosity + " sortOrder:bigint");
    // The row itself survives, but its sort order of 7 went with the dropped column. Adding the
    // column again brings back the column, not the values.
    EXPECT_EQ(sql.scalar("SELECT \"sortOrder\" IS NULL FROM viscosity WHERE name = 'SAE 30'"), "t");

    // The response type trades its repair-type link for the old unlinked column and back.
    const std::string responseType = "id:bigint name:text color:text isActive:boolean" + kCommonColumns;
    runStatements(sql, mdlResponseType::Mod1().revert());
    EXPECT_EQ(columnsOf(sql, "responseType"), responseType + " responseTypeId:bigint");
    EXPECT_EQ(foreignKeysOf(sql, "responseType"), ForeignKeys{});
    // In pg_constraint, confrelid is the table a foreign key points to. The query therefore looks
    // from the repair type's side and would also count a link from some other table, which the
    // check of the response type's own keys cannot see.
    EXPECT_EQ(sql.scalar("SELECT count(*) FROM pg_constraint k JOIN pg_class c ON c.oid = k.confrelid "
                         "WHERE c.relname = 'repairType' AND k.contype = 'f'"),
              "0");
    runStatements(sql, mdlResponseType::Mod1().prepare());
    EXPECT_EQ(columnsOf(sql, "responseType"), responseType + " repairTypeId:bigint");
    EXPECT_EQ(foreignKeysOf(sql, "responseType"), ForeignKeys{"repairTypeId->repairType.id"});

    // The link table, back to its first shape and all the way out, then built again.
    runStatements(sql, mdlXFluidViscosity::Mod1().revert());
    // The revert adds the role and user columns anew, and PostgreSQL puts added columns at the
    // end. The order therefore differs from the one that Create gives a few lines below, where
    // they follow the id directly.
    EXPECT_EQ(columnsOf(sql, "xFluidViscosity"),
              "id:bigint sortOrder:bigint" + kCommonColumns + " roleid:bigint userId:bigint");
    EXPECT_EQ(foreignKeysOf(sql, "xFluidViscosity"), (ForeignKeys{"roleid->role.id", "userId->user.id"}));
    runStatements(sql, mdlXFluidViscosity::Create().revert());
    // An empty text means that no columns were found, so the table is gone.
    EXPECT_EQ(columnsOf(sql, "xFluidViscosity"), "");
    runStatements(sql, mdlXFluidViscosity::Create().prepare());
    EXPECT_EQ(columnsOf(sql, "xFluidViscosity"),
              "id:bigint userId:bigint roleid:bigint sortOrder:bigint" + kCommonColumns);
    EXPECT_EQ(foreignKeysOf(sql, "xFluidViscosity"), (ForeignKeys{"roleid->role.id", "userId->user.id"}));
    // With a row in the table, the next step has to cope with existing data. A new column that had
    // to be NOT NULL without a default would fail here, so both links are added as columns that
    // may be NULL.
    sql.query("INSERT INTO \"xFluidViscosity\" (\"sortOrder\") VALUES (4)");
    runStatements(sql, mdlXFluidViscosity::Mod1().prepare());
    EXPECT_EQ(columnsOf(sql, "xFluidViscosity"),
              "id:bigint sortOrder:bigint" + kCommonColumns + " fluidId:bigint viscosityId:bigint");
    EXPECT_EQ(foreignKeysOf(sql, "xFluidViscosity"),
              (ForeignKeys{"fluidId->fluid.id", "viscosityId->viscosity.id"}));
    EXPECT_EQ(sql.scalar("SELECT (\"fluidId\" IS NULL AND \"viscosityId\" IS NULL)::text FROM \"xFluidViscosity\""),
              "true");
    sql.query("DELETE FROM \"xFluidViscosity\"");
}

TEST_F(EquipmentLookupsRevertTest, SeedsRevertToEmptyAndApplyAgain) {
    auto& sql = svc().sql();
    struct Case {
        // The migration is kept as a value, so one case holds both directions, the seed's revert
        // and its prepare.
        fw::orm::Migration m;
        std::string table;
        std::string rows;  // "id:name" in id order
    };
    const std::vector<Case> cases = {
        {mdlDataType::Seed(), "dataType", "1:String 2:Integer 3:Decimal 4:Date Time 5:Boolean"},
        {mdlValueType::Seed(), "valueType", "1:Base 2:Max 3:Min 4:Variance"},
        {mdlComparisonType::Seed(), "comparisonType", "1:Range 2:Min 3:Max 4:Equals 5:Variance"},
        {mdlInputType::Seed(), "inputType", "1:None 2:Radio Button List 3:Dropdown List 4:Freeform"},
    };
    auto rowsOf = [&](const std::string& table) {
        std::string out;
        // The table name is quoted because PostgreSQL turns unquoted names into lower case and
        // would look for "datatype". A row with a NULL name would make the whole expression NULL
        // and leave nothing to dereference, so this is meant for tables whose rows all have names.
        for (auto& r : sql.query("SELECT id || ':' || name FROM \"" + table + "\" ORDER BY id"))
            out += (out.empty() ? "" : " ") + *r[0];
        return out;
    };
    for (auto& c : cases) {
        // The reader is handed over as a callable, so the rows are fetched when the helper calls
        // it and not once before it starts.
        expectSeedRevertsAndApplies(sql, c.m, c.table, c.rows, [&] { return rowsOf(c.table); });
        SCOPED_TRACE(c.m.name);
        // The count of rows that meet the conditions must equal the count of all rows, so a single
        // row without its user ids or its creation date is enough to fail.
        EXPECT_EQ(sql.scalar("SELECT count(*) FROM \"" + c.table +
                             "\" WHERE \"createUserId\" = -1 AND \"updateUserId\" = -1 "
                             "AND \"createDate\" IS NOT NULL"),
                  sql.scalar("SELECT count(*) FROM \"" + c.table + "\""));
    }

    // Without explicit ids the identity numbers the rows again.
    runStatements(sql, mdlEquipmentType::Seed().revert());
    EXPECT_EQ(sql.scalar("SELECT count(*) FROM \"equipmentType\""), "0");
    runStatements(sql, mdlEquipmentType::Seed().prepare());
    // The names are sorted by name and not by id, since this seed does not fix which of the two
    // gets the lower id.
    EXPECT_EQ(sql.scalar("SELECT string_agg(name, ',' ORDER BY name) FROM \"equipmentType\""), "Attachment,Prime");
    // Deleting the rows does not set the identity back: the first seeding used 1 and 2, so the
    // second starts at 3. The seeds with explicit ids above come back under their old numbers
    // instead.
    EXPECT_EQ(sql.scalar("SELECT min(id) FROM \"equipmentType\""), "3");
}

}  // namespace
