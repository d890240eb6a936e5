// Items, item response types, specifications with their items and values, and lab settings, black box:
// schema and migration places, members and their order, what is embedded whole and what only by id, the
// misspelled members, refused bodies, foreign-key refusals, rows that cannot be read and their repair, and
// the reverts of the steps that replace columns.

#include "App/Models/ItemTables/mdlItem.hpp"
#include "App/Models/LabTables/mdlLabSetting.hpp"
#include "App/Models/SpecTables/mdlSpecItemValue.hpp"
#include "Support/ApiTest.hpp"
#include "Support/JsonChecks.hpp"
#include "Support/SchemaChecks.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <tuple>
#include <string>
#include <vector>

namespace json = boost::json;
using namespace testsupport;

namespace {

std::string str(std::int64_t i) { return std::to_string(i); }
json::value idOnly(std::int64_t i) { return json::parse("{\"id\":" + str(i) + "}"); }
const json::value kNoId = json::parse(R"({"id":null})");
std::string ref(const char* member, std::int64_t id) { return "\"" + std::string(member) + "\":{\"id\":" + str(id) + "}"; }

const std::string kItemMembers = "id name description isactive category smsccode inputtype";
const std::string kSpecMembers = "id name numberoftests isactive item";
const std::string kSpecItemMembers = "id name qualifier sortorder isactive spec comparisontype unit";
const std::string kValueMembers = "id value sortorder isactive specitem valuetype";
const std::string kItemResponseTypeMembers = "id item responsetype sortrder isactive";
const std::string kLabSettingMembers =
    "id name description barcodedelimeter barcodeactive textactive logoactive cpcl location";
const std::string kLocationMembers = "id name address address2 city postalcode dealercode filelocation isactive state unit";

// The lookups that the tables of this suite name, made once per suite: a category, an SMSC code, a unit, a
// response type and a location. Input types, comparison types, value types and repair types are seeded.
class ItemsSpecsTest : public ApiTest {
protected:
    static void SetUpTestSuite() {
        ApiTest::SetUpTestSuite();
        category = create("categories", R"({"name":"Engine"})");
        smscCode = create("smsccodes", R"({"name":"S-100"})");
        unit = create("units", R"({"name":"psi","datatype":{"id":3}})");
        responseType = create("responsetypes", R"({"name":"Pass","color":"#00FF00","repairtype":{"id":1}})");
        location = create("locations", R"({"name":"Lab","state":{"id":1},"unit":{"id":)" + str(unit) + "}}");
    }
    static inline std::int64_t category = -1, smscCode = -1, unit = -1, responseType = -1, location = -1;

    // An item of the suite's category with input type 2, created through the collection.
    static std::int64_t item(const std::string& name = "Oil level") {
        return create("items", R"({"name":")" + name + R"(",)" + ref("category", category) + "," +
                                   R"("smsccode":{},"inputtype":{"id":2}})");
    }
    static std::int64_t spec(std::int64_t itemId) {
        return create("specs", R"({"name":"Pressure","numberoftests":3,)" + ref("item", itemId) + "}");
    }
    static std::int64_t specItem(std::int64_t specId) {
        return create("specitems", R"({"name":"Max","sortorder":1,)" + ref("spec", specId) + "," +
                                       ref("comparisontype", 3) + "," + ref("unit", unit) + "}");
    }
    static std::int64_t value(std::int64_t specItemId, const std::string& text = "42.5") {
        return create("specitemvalues", R"({"value":")" + text + R"(",)" + ref("specitem", specItemId) + "," +
                                            ref("valuetype", 2) + "}");
    }

    static json::value element(const std::string& path, std::int64_t id) {
        auto r = get(path);
        EXPECT_EQ(r.status, 200u) << path << ": " << r.body;
        if (r.status != 200) return nullptr;
        if (auto* rec = findId(r.json().as_array(), id)) return *rec;
        ADD_FAILURE() << path << " lists no id " << id;
        return nullptr;
    }
    static json::value readJson(const std::string& path, std::int64_t id) {
        auto r = readId(path, id);
        EXPECT_EQ(r.status, 200u) << path << " " << id << ": " << r.body;
        return r.status == 200 ? r.json() : json::value(nullptr);
    }
    static void drop(const std::string& path, std::int64_t id) {
        EXPECT_EQ(deleteId(path, id).status, 200u) << path << " " << id;
    }
};

// ---- migration places -----------------------------------------------------------------------------------

TEST(ItemsSpecsMigrationList, EveryStepStandsAtItsPlace) {
    expectMigrationPlaces({
        {27, "App.mdlLabSetting.Create"},     {57, "App.mdlItem.Create"},      {58, "App.mdlItemResponseType.Create"},
        {59, "App.mdlSpec.Create"},           {60, "App.mdlSpecItem.Create"},  {61, "App.mdlSpecItemValue.Create"},
        {69, "App.mdlSpecItemValue.Mod1"},    {70, "App.mdlSpecItemValue.Mod2"}, {75, "App.mdlLabSetting.Mod1"},
        {76, "App.mdlLabSetting.Mod2"},       {117, "App.mdlItem.Mod1"},       {118, "App.mdlItemResponseType.Mod1"},
    });
    // Every foreign key's table exists before the step that names it, and the location drops its old side of
    // the lab-setting link right after the lab setting gets its new one.
    auto names = migrationNames();
    auto at = [&](const std::string& n) { return indexOf(names, n); };
    for (auto [before, after] : std::vector<std::pair<const char*, const char*>>{
             {"App.mdlLocation.Create", "App.mdlLabSetting.Mod2"},
             {"App.mdlResponseType.Create", "App.mdlItemResponseType.Create"},
             {"App.mdlUnit.Create", "App.mdlSpecItem.Create"},
             {"App.mdlComparisonType.Create", "App.mdlSpecItem.Create"},
             {"App.mdlValueType.Create", "App.mdlSpecItemValue.Mod2"},
             {"App.mdlSMSCCode.Create", "App.mdlItem.Mod1"},
             {"App.mdlCategory.Create", "App.mdlItem.Mod1"},
             {"App.mdlInputType.Create", "App.mdlItem.Mod1"},
         })
        EXPECT_LT(at(before), at(after)) << before << " / " << after;
    EXPECT_EQ(at("App.mdlLabSetting.Mod2") + 1, at("App.mdlLocation.Mod1"));
}

// ---- schema ---------------------------------------------------------------------------------------------

TEST_F(ItemsSpecsTest, TablesHaveExactlyTheirColumnsInOrder) {
    // Links created with a table stand where the first step put them; later links stand after the common
    // columns.
    expectTableShapes(svc().sql(), {
        {"item", "id:bigint name:text description:text isActive:boolean" + kCommonColumns +
                     " categoryId:bigint smscCodeId:bigint inputTypeId:bigint"},
        {"itemResponseType",
         "id:bigint itemId:bigint responseTypeId:bigint isActive:boolean" + kCommonColumns + " sortOrder:bigint"},
        {"spec", "id:bigint name:text numberOfTests:bigint itemId:bigint isActive:boolean" + kCommonColumns},
        {"specItem", "id:bigint name:text qualifier:text sortOrder:bigint specId:bigint comparisonTypeId:bigint "
                     "unitId:bigint isActive:boolean" +
                         kCommonColumns},
        {"specItemValue",
         "id:bigint value:text sortOrder:bigint isActive:boolean" + kCommonColumns + " specItemId:bigint valueTypeId:bigint"},
        {"labSetting", "id:bigint name:text description:text barcodeDelimeter:text barcodeActive:boolean "
                       "textActive:boolean logoActive:boolean" +
                           kCommonColumns + " cpcl:text locationId:bigint"},
    });
    expectForeignKeys(svc().sql(), {
        {"item", {"categoryId->category.id", "smscCodeId->smscCode.id", "inputTypeId->inputType.id"}},
        {"itemResponseType", {"itemId->item.id", "responseTypeId->responseType.id"}},
        {"spec", {"itemId->item.id"}},
        {"specItem", {"specId->spec.id", "comparisonTypeId->comparisonType.id", "unitId->unit.id"}},
        {"specItemValue", {"specItemId->specItem.id", "valueTypeId->valueType.id"}},
        {"labSetting", {"locationId->location.id"}},
    });
    expectLoggedOnce(svc().sql(),
                     {"App.mdlLabSetting.Create", "App.mdlItem.Create", "App.mdlItemResponseType.Create",
                      "App.mdlSpec.Create", "App.mdlSpecItem.Create", "App.mdlSpecItemValue.Create",
                      "App.mdlSpecItemValue.Mod1", "App.mdlSpecItemValue.Mod2", "App.mdlLabSetting.Mod1",
                      "App.mdlLabSetting.Mod2", "App.mdlItem.Mod1", "App.mdlItemResponseType.Mod1"});
}

// ---- the shared shape, per collection --------------------------------------------------------------------

TEST_F(ItemsSpecsTest, EveryCollectionAnswersWithItsEntityWord) {
    for (auto [path, entity] : std::vector<std::pair<const char*, const char*>>{
             {"items", "Item"},
             {"itemresponsetypes", "ItemResponseType"},
             {"specs", "Spec"},
             {"specitems", "SpecItem"},
             {"specitemvalues", "SpecItemValue"},
             {"labsettings", "LabSetting"},
         }) {
        SCOPED_TRACE(path);
        expectCollectionMessages(path, entity);
    }
}

TEST_F(ItemsSpecsTest, RecordsCarryExactlyTheirMembersInOrder) {
    auto it = item("Holder");
    auto sp = spec(it);
    auto si = specItem(sp);
    struct Case {
        std::string path;
        std::string body;
        std::string createMembers;
        std::string listMembers;
    };
    const std::vector<Case> cases = {
        {"items", R"({"name":"Probe",)" + ref("category", category) + R"(,"smsccode":{},"inputtype":{"id":1}})",
         kItemMembers + kCommonMembers, kItemMembers + kCommonMembers},
        {"itemresponsetypes", "{" + ref("item", it) + "," + ref("responsetype", responseType) + "}",
         kItemResponseTypeMembers + kCommonMembers, kItemResponseTypeMembers + kCommonMembers},
        {"specs", "{" + ref("item", it) + "}", kSpecMembers + kCommonMembers,
         kSpecMembers + " specitems" + kCommonMembers},
        {"specitems", "{" + ref("spec", sp) + "," + ref("comparisontype", 1) + "," + ref("unit", unit) + "}",
         kSpecItemMembers + kCommonMembers, kSpecItemMembers + " values" + kCommonMembers},
        {"specitemvalues", "{" + ref("specitem", si) + "," + ref("valuetype", 1) + "}", kValueMembers + kCommonMembers,
         kValueMembers + kCommonMembers},
        {"labsettings", "{" + ref("location", location) + "}", kLabSettingMembers + kCommonMembers,
         kLabSettingMembers + kCommonMembers},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_NO_FATAL_FAILURE(
            expectRecordRoundTrip(c.path, c.body, c.createMembers, c.listMembers, MemberOrder::AsWritten));
    }
    drop("specitems", si);
    drop("specs", sp);
    drop("items", it);
}

// ---- items ----------------------------------------------------------------------------------------------

TEST_F(ItemsSpecsTest, ItemAnswersNameTheirLookupsByIdOnly) {
    auto r = post("items", R"({"name":"Coolant","description":"level","isactive":true,)" + ref("category", category) +
                               "," + ref("smsccode", smscCode) + R"(,"inputtype":{"id":3},"templateitems":[{"id":1}]})");
    ASSERT_EQ(r.status, 201u) << r.body;
    auto id = r.json().at("id").as_int64();
    EXPECT_EQ(r.json().at("category"), idOnly(category));
    EXPECT_EQ(r.json().at("smsccode"), idOnly(smscCode));
    EXPECT_EQ(r.json().at("inputtype"), idOnly(3));
    EXPECT_FALSE(r.json().as_object().contains("templateitems"));
    EXPECT_EQ(sqlValue(R"(SELECT "categoryId" || ',' || "smscCodeId" || ',' || "inputTypeId" FROM item WHERE id = $1)", id),
              str(category) + "," + str(smscCode) + ",3");

    for (auto& got : {readJson("items", id), element("items", id)}) {
        EXPECT_EQ(got.at("category"), idOnly(category));
        EXPECT_EQ(got.at("smsccode"), idOnly(smscCode));
        EXPECT_EQ(got.at("inputtype"), idOnly(3));
        EXPECT_EQ(got.at("description"), json::value("level"));
    }

    // No SMSC code: an empty object or a null id both leave it unset, and it answers with a null id.
    for (auto smsc : {"{}", R"({"id":null})"}) {
        auto n = post("items", R"({"name":"Bare",)" + ref("category", category) + R"(,"smsccode":)" + smsc +
                                   R"(,"inputtype":{"id":1}})");
        ASSERT_EQ(n.status, 201u) << n.body;
        EXPECT_EQ(n.json().at("smsccode"), kNoId);
        auto nid = n.json().at("id").as_int64();
        EXPECT_EQ(readJson("items", nid).at("smsccode"), kNoId);
        EXPECT_EQ(sqlValue(R"(SELECT "smscCodeId" IS NULL FROM item WHERE id = $1)", nid), "t");
        drop("items", nid);
    }

    // An update keeps a stored SMSC code it leaves unset, writes the required links and clears the fields.
    auto u = post("items", R"({"id":)" + str(id) + "," + ref("category", category) +
                               R"(,"smsccode":{"id":null},"inputtype":{"id":4}})");
    ASSERT_EQ(u.status, 202u) << u.body;
    EXPECT_EQ(u.json().at("smsccode"), kNoId);
    auto back = readJson("items", id);
    EXPECT_EQ(back.at("smsccode"), idOnly(smscCode));
    EXPECT_EQ(back.at("inputtype"), idOnly(4));
    EXPECT_EQ(back.at("name"), json::value(nullptr));
    EXPECT_EQ(back.at("isactive"), json::value(nullptr));

    // The lookups an item names cannot go while it does.
    for (auto [path, entity, lookup] : std::vector<std::tuple<const char*, const char*, std::int64_t>>{
             {"categories", "Category", category}, {"smsccodes", "SMSCCode", smscCode}, {"inputtypes", "InputType", 4}}) {
        expectError(deleteId(path, lookup), 409,
                    "There was a conflict deleting " + std::string(entity) + ".  Make sure it has not children.");
    }
    auto gone = deleteId("items", id);
    ASSERT_EQ(gone.status, 200u) << gone.body;
    EXPECT_EQ(gone.json().at("smsccode"), idOnly(smscCode));
    expectError(post("items", R"({"id":)" + str(id) + "," + ref("category", category) + R"(,"smsccode":{},"inputtype":{"id":1}})"),
                404, "Item was not found.");
}

TEST_F(ItemsSpecsTest, RefusedBodiesStoreNothing) {
    auto it = item("Anchor");
    auto sp = spec(it);
    auto si = specItem(sp);
    const std::string cat = ref("category", category), in = ref("inputtype", 1), smsc = R"("smsccode":{})";
    struct Case {
        std::string path;
        std::string entity;
        std::vector<std::string> notFormatted;  // 406
        std::vector<std::string> conflicts;     // 409: a link to no row
    };
    const std::vector<Case> cases = {
        {"items", "Item",
         {"{" + cat + "," + in + "}", "{" + cat + "," + smsc + "}", "{" + in + "," + smsc + "}",
          R"({"categoryId":)" + str(category) + "," + smsc + "," + in + "}", R"({"category":null,)" + smsc + "," + in + "}",
          R"({"category":{},)" + smsc + "," + in + "}", "{" + cat + R"(,"smsccode":null,)" + in + "}",
          "{" + cat + R"(,"smsccode":5,)" + in + "}", "{" + cat + R"(,"smsccode":{"id":"5"},)" + in + "}",
          "{" + cat + "," + smsc + R"(,"inputtype":{"id":1.5}})", "{" + cat + "," + smsc + "," + in + R"(,"isactive":"yes"})",
          "{" + cat + "," + smsc + "," + in + R"(,"name":7})"},
         {R"({"category":{"id":987654},)" + smsc + "," + in + "}", "{" + cat + R"(,"smsccode":{"id":987654},)" + in + "}",
          "{" + cat + "," + smsc + R"(,"inputtype":{"id":987654}})"}},
        {"itemresponsetypes", "ItemResponseType",
         {"{" + ref("item", it) + "}", "{" + ref("responsetype", responseType) + "}",
          "{" + ref("item", it) + R"(,"responsetype":{}})",
          "{" + ref("item", it) + "," + ref("responsetype", responseType) + R"(,"sortrder":1.5})",
          "{" + ref("item", it) + "," + ref("responsetype", responseType) + R"(,"sortrder":9223372036854775808})",
          "{" + ref("item", it) + "," + ref("responsetype", responseType) + R"(,"sortrder":"1"})"},
         {R"({"item":{"id":987654},)" + ref("responsetype", responseType) + "}",
          "{" + ref("item", it) + R"(,"responsetype":{"id":987654}})"}},
        {"specs", "Spec",
         {R"({"name":"x"})", R"({"item":{"id":null}})", R"({"item":5})", R"({"itemId":)" + str(it) + "}",
          "{" + ref("item", it) + R"(,"numberoftests":2.5})", "{" + ref("item", it) + R"(,"numberoftests":1e300})"},
         {R"({"item":{"id":987654}})"}},
        {"specitems", "SpecItem",
         {"{" + ref("spec", sp) + "," + ref("unit", unit) + "}", "{" + ref("spec", sp) + "," + ref("comparisontype", 1) + "}",
          "{" + ref("spec", sp) + "," + ref("comparisontype", 1) + R"(,"unit":{"id":true}})",
          "{" + ref("spec", sp) + "," + ref("comparisontype", 1) + "," + ref("unit", unit) + R"(,"sortorder":0.5})"},
         {"{" + ref("spec", sp) + "," + ref("comparisontype", 1) + R"(,"unit":{"id":987654}})",
          R"({"spec":{"id":987654},)" + ref("comparisontype", 1) + "," + ref("unit", unit) + "}",
          "{" + ref("spec", sp) + R"(,"comparisontype":{"id":987654},)" + ref("unit", unit) + "}"}},
        {"specitemvalues", "SpecItemValue",
         {"{" + ref("specitem", si) + "}", "{" + ref("valuetype", 1) + "}",
          "{" + ref("specitem", si) + R"(,"valuetype":null})",
          "{" + ref("specitem", si) + "," + ref("valuetype", 1) + R"(,"value":42})"},
         {"{" + ref("specitem", si) + R"(,"valuetype":{"id":987654}})",
          R"({"specitem":{"id":987654},)" + ref("valuetype", 1) + "}"}},
        {"labsettings", "LabSetting",
         {R"({"name":"x"})", R"({"location":{}})", R"({"locationId":)" + str(location) + "}",
          "{" + ref("location", location) + R"(,"barcodeactive":"true"})",
          "{" + ref("location", location) + R"(,"textactive":1})"},
         {R"({"location":{"id":987654}})"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto before = get(c.path);
        ASSERT_EQ(before.status, 200u) << before.body;
        for (auto& body : c.notFormatted) {
            SCOPED_TRACE(body);
            expectError(post(c.path, body), 406, c.entity + " json not formatted correctly or is missing parents.");
        }
        for (auto& body : c.conflicts) {
            SCOPED_TRACE(body);
            expectError(post(c.path, body), 409, "Something conflicts in the database. " + c.entity + " cannot be saved.");
        }
        EXPECT_EQ(get(c.path).json(), before.json());
    }
    // An update that moves a row to a missing parent changes nothing.
    expectError(post("specs", R"({"id":)" + str(sp) + R"(,"name":"Moved",)" + ref("item", 987654) + "}"), 409,
                "Something conflicts in the database. Spec cannot be saved.");
    EXPECT_EQ(sqlValue(R"(SELECT name || ':' || "itemId" FROM spec WHERE id = $1)", sp), "Pressure:" + str(it));
    drop("specitems", si);
    drop("specs", sp);
    drop("items", it);
}

// ---- item response types ---------------------------------------------------------------------------------

TEST_F(ItemsSpecsTest, ItemResponseTypeSortPositionTravelsOnlyAsSortrder) {
    auto it = item("Belt");
    const std::string pair = ref("item", it) + "," + ref("responsetype", responseType);
    auto misspelt = post("itemresponsetypes", "{" + pair + R"(,"sortorder":3})");
    ASSERT_EQ(misspelt.status, 201u) << misspelt.body;
    auto a = misspelt.json().at("id").as_int64();
    EXPECT_EQ(misspelt.json().at("sortrder"), json::value(nullptr));
    EXPECT_FALSE(misspelt.json().as_object().contains("sortorder"));
    EXPECT_EQ(sqlValue(R"(SELECT "sortOrder" IS NULL FROM "itemResponseType" WHERE id = $1)", a), "t");

    auto right = post("itemresponsetypes", "{" + pair + R"(,"sortrder":-9223372036854775808,"isactive":true})");
    ASSERT_EQ(right.status, 201u) << right.body;
    auto b = right.json().at("id").as_int64();
    EXPECT_EQ(right.json().at("sortrder"), json::value(INT64_MIN));
    EXPECT_EQ(right.json().at("item"), idOnly(it));
    EXPECT_EQ(right.json().at("responsetype"), idOnly(responseType));
    EXPECT_EQ(sqlValue(R"(SELECT "sortOrder" FROM "itemResponseType" WHERE id = $1)", b), "-9223372036854775808");

    // Read and list load the item and the response type whole, each without relations of its own.
    auto read = readJson("itemresponsetypes", b);
    EXPECT_EQ(read, element("itemresponsetypes", b));
    EXPECT_EQ(memberList(read.at("item")), kItemMembers + kCommonMembers);
    EXPECT_EQ(read.at("item").at("name"), json::value("Belt"));
    EXPECT_EQ(read.at("item").at("category"), idOnly(category));
    EXPECT_EQ(memberList(read.at("responsetype")), "id name color isactive repairtype" + kCommonMembers);
    EXPECT_EQ(read.at("responsetype").at("repairtype"), idOnly(1));
    EXPECT_EQ(read.at("responsetype").at("color"), json::value("#00FF00"));

    // An update rewrites the sort position from "sortrder" alone.
    ASSERT_EQ(post("itemresponsetypes", R"({"id":)" + str(b) + "," + pair + R"(,"sortorder":5})").status, 202u);
    auto updated = readJson("itemresponsetypes", b);
    EXPECT_EQ(updated.at("sortrder"), json::value(nullptr));
    EXPECT_EQ(updated.at("isactive"), json::value(nullptr));

    // Neither the item nor the response type can go while a pairing names it.
    expectError(deleteId("items", it), 409, "There was a conflict deleting Item.  Make sure it has not children.");
    expectError(deleteId("responsetypes", responseType), 409,
                "There was a conflict deleting ResponseType.  Make sure it has not children.");
    auto gone = deleteId("itemresponsetypes", b);
    ASSERT_EQ(gone.status, 200u) << gone.body;
    EXPECT_EQ(gone.json(), updated);
    drop("itemresponsetypes", a);
    drop("items", it);
}

// ---- specifications, their items and values -------------------------------------------------------------

TEST_F(ItemsSpecsTest, SpecificationTreeEmbedsOneLevelDeep) {
    auto it = item("Hydraulics");
    auto sp = spec(it);
    auto si = specItem(sp);
    auto v1 = value(si, "not a number");
    auto v2 = value(si);

    // The specification: its item whole but without lists, its spec items plain, without values.
    auto s = readJson("specs", sp);
    EXPECT_EQ(s, element("specs", sp));
    EXPECT_EQ(memberList(s.at("item")), kItemMembers + kCommonMembers);
    EXPECT_EQ(s.at("item").at("inputtype"), idOnly(2));
    ASSERT_EQ(s.at("specitems").as_array().size(), 1u);
    auto& child = s.at("specitems").at(0);
    EXPECT_EQ(memberList(child), kSpecItemMembers + kCommonMembers);
    EXPECT_EQ(child.at("spec"), idOnly(sp));
    EXPECT_EQ(child.at("comparisontype"), idOnly(3));
    EXPECT_EQ(child.at("unit"), idOnly(unit));

    // The spec item: its spec with the item by id, the lookups whole, its values plain.
    auto i = readJson("specitems", si);
    EXPECT_EQ(i, element("specitems", si));
    EXPECT_EQ(memberList(i.at("spec")), kSpecMembers + kCommonMembers);
    EXPECT_EQ(i.at("spec").at("item"), idOnly(it));
    EXPECT_EQ(i.at("spec").at("numberoftests"), json::value(3));
    EXPECT_EQ(memberList(i.at("comparisontype")), "id name description" + kCommonMembers);
    EXPECT_EQ(i.at("comparisontype").at("name"), json::value("Max"));
    EXPECT_EQ(memberList(i.at("unit")), "id name description isactive datatype" + kCommonMembers);
    EXPECT_EQ(i.at("unit").at("datatype"), idOnly(3));
    auto& values = i.at("values").as_array();
    ASSERT_EQ(values.size(), 2u);
    for (auto& v : values) {
        EXPECT_EQ(memberList(v), kValueMembers + kCommonMembers);
        EXPECT_EQ(v.at("specitem"), idOnly(si));
        EXPECT_EQ(v.at("valuetype"), idOnly(2));
    }
    EXPECT_EQ(findId(values, v1)->at("value"), json::value("not a number"));

    // The value: its spec item whole without values, its value type whole.
    auto v = readJson("specitemvalues", v2);
    EXPECT_EQ(memberList(v.at("specitem")), kSpecItemMembers + kCommonMembers);
    EXPECT_EQ(v.at("specitem").at("spec"), idOnly(sp));
    EXPECT_EQ(memberList(v.at("valuetype")), "id name description" + kCommonMembers);
    EXPECT_EQ(v.at("valuetype").at("name"), json::value("Max"));

    // Create answers name parents by id and carry no lists.
    auto c = post("specs", "{" + ref("item", it) + R"(,"specitems":[{"id":1}],"templatespecs":[]})");
    ASSERT_EQ(c.status, 201u) << c.body;
    EXPECT_EQ(c.json().at("item"), idOnly(it));
    EXPECT_EQ(memberList(c.json()), kSpecMembers + kCommonMembers);
    auto empty = c.json().at("id").as_int64();
    EXPECT_EQ(readJson("specs", empty).at("specitems"), json::array());
    drop("specs", empty);

    // Each level holds the one above it until its children are gone.
    const std::vector<std::tuple<const char*, const char*, std::int64_t>> chain = {
        {"items", "Item", it}, {"specs", "Spec", sp}, {"specitems", "SpecItem", si}};
    for (auto [path, entity, id] : chain)
        expectError(deleteId(path, id), 409,
                    "There was a conflict deleting " + std::string(entity) + ".  Make sure it has not children.");
    expectError(deleteId("valuetypes", 2), 409, "There was a conflict deleting ValueType.  Make sure it has not children.");
    expectError(deleteId("comparisontypes", 3), 409,
                "There was a conflict deleting ComparisonType.  Make sure it has not children.");
    expectError(deleteId("units", unit), 409, "There was a conflict deleting Unit.  Make sure it has not children.");
    drop("specitemvalues", v1);
    drop("specitemvalues", v2);
    auto goneItem = deleteId("specitems", si);
    ASSERT_EQ(goneItem.status, 200u) << goneItem.body;
    EXPECT_EQ(goneItem.json().at("values"), json::array());
    EXPECT_EQ(goneItem.json().at("spec").at("name"), json::value("Pressure"));
    drop("specs", sp);
    drop("items", it);
}

TEST_F(ItemsSpecsTest, UnreadableRowsBreakEveryQueryThatLoadsThem) {
    auto it = item("Legacy holder");
    auto sp = spec(it);
    auto si = specItem(sp);
    auto irt = create("itemresponsetypes", "{" + ref("item", it) + "," + ref("responsetype", responseType) + "}");

    // An item without category (as rows older than its links are) breaks items, specs and pairings.
    svc().sql().query(R"(UPDATE item SET "categoryId" = NULL WHERE id = $1)", {str(it)});
    for (auto path : {"items", "specs", "itemresponsetypes"}) {
        SCOPED_TRACE(path);
        expectListFails(path);
    }
    expectUnreadable("items", "Item", it);
    expectUnreadable("specs", "Spec", sp);
    expectUnreadable("itemresponsetypes", "ItemResponseType", irt);
    EXPECT_EQ(readId("specitems", si).status, 200u);  // the spec inside comes without its item
    // An update by id needs no read and repairs the row.
    ASSERT_EQ(post("items", R"({"id":)" + str(it) + R"(,"name":"Repaired",)" + ref("category", category) +
                                R"(,"smsccode":{},"inputtype":{"id":1}})")
                  .status,
              202u);
    EXPECT_EQ(readJson("specs", sp).at("item").at("name"), json::value("Repaired"));

    // So does an item without input type.
    svc().sql().query(R"(UPDATE item SET "inputTypeId" = NULL WHERE id = $1)", {str(it)});
    expectListFails("itemresponsetypes");
    expectUnreadable("specs", "Spec", sp);
    svc().sql().query(R"(UPDATE item SET "inputTypeId" = 1 WHERE id = $1)", {str(it)});

    // A response type without repair type breaks the pairings that load it.
    svc().sql().query(R"(UPDATE "responseType" SET "repairTypeId" = NULL WHERE id = $1)", {str(responseType)});
    expectListFails("itemresponsetypes");
    expectUnreadable("itemresponsetypes", "ItemResponseType", irt);
    svc().sql().query(R"(UPDATE "responseType" SET "repairTypeId" = 1 WHERE id = $1)", {str(responseType)});
    EXPECT_EQ(readId("itemresponsetypes", irt).status, 200u);

    // A value without value type breaks its spec item and the values' own list, not the specification.
    auto v = value(si);
    svc().sql().query(R"(UPDATE "specItemValue" SET "valueTypeId" = NULL WHERE id = $1)", {str(v)});
    expectListFails("specitems");
    expectListFails("specitemvalues");
    expectUnreadable("specitems", "SpecItem", si);
    expectUnreadable("specitemvalues", "SpecItemValue", v);
    EXPECT_EQ(readId("specs", sp).status, 200u);
    ASSERT_EQ(post("specitemvalues", R"({"id":)" + str(v) + "," + ref("specitem", si) + "," + ref("valuetype", 4) + "}").status,
              202u);
    EXPECT_EQ(readJson("specitems", si).at("values").at(0).at("valuetype"), idOnly(4));
    EXPECT_EQ(readJson("specitemvalues", v).at("value"), json::value(nullptr));

    // A spec item with no unit, written behind the service's back.
    svc().sql().query(R"(UPDATE "specItem" SET "unitId" = NULL WHERE id = $1)", {str(si)});
    expectListFails("specs");
    expectListFails("specitemvalues");
    expectUnreadable("specs", "Spec", sp);
    svc().sql().query(R"(UPDATE "specItem" SET "unitId" = $1 WHERE id = $2)", {str(unit), str(si)});

    drop("specitemvalues", v);
    drop("itemresponsetypes", irt);
    drop("specitems", si);
    drop("specs", sp);
    drop("items", it);
}

// ---- lab settings ---------------------------------------------------------------------------------------

TEST_F(ItemsSpecsTest, LabSettingKeepsItsValuesAsSent) {
    auto bare = post("labsettings", "{" + ref("location", location) + R"(,"barcodedelimiter":";"})");
    ASSERT_EQ(bare.status, 201u) << bare.body;
    auto a = bare.json().at("id").as_int64();
    for (auto m : {"name", "description", "barcodedelimeter", "barcodeactive", "textactive", "logoactive", "cpcl"})
        EXPECT_EQ(bare.json().at(m), json::value(nullptr)) << m;
    EXPECT_FALSE(bare.json().as_object().contains("barcodedelimiter"));
    EXPECT_EQ(bare.json().at("location"), idOnly(location));
    EXPECT_EQ(sqlValue(R"(SELECT "barcodeDelimeter" IS NULL FROM "labSetting" WHERE id = $1)", a), "t");

    const std::string cpcl = "! 0 200 200 210 1\r\nTEXT 4 0 30 40 \"Hello \u00e9\"\r\n" + std::string(5000, 'x') + "\r\nPRINT\r\n";
    json::object body{{"name", "Zebra"},         {"barcodedelimeter", "|"}, {"barcodeactive", true},
                      {"textactive", false},     {"logoactive", nullptr},   {"cpcl", cpcl},
                      {"location", idOnly(location)}};
    auto full = post("labsettings", json::serialize(body));
    ASSERT_EQ(full.status, 201u) << full.body;
    auto b = full.json().at("id").as_int64();
    auto read = readJson("labsettings", b);
    EXPECT_EQ(read.at("cpcl"), json::value(cpcl));
    EXPECT_EQ(read.at("barcodedelimeter"), json::value("|"));
    EXPECT_EQ(read.at("barcodeactive"), json::value(true));
    EXPECT_EQ(read.at("textactive"), json::value(false));
    EXPECT_EQ(read.at("logoactive"), json::value(nullptr));
    EXPECT_EQ(sqlValue(R"(SELECT cpcl FROM "labSetting" WHERE id = $1)", b), cpcl);

    // Its location comes whole, with its parents by id and none of its lists.
    auto& loc = read.at("location");
    EXPECT_EQ(memberList(loc), kLocationMembers + kCommonMembers);
    EXPECT_EQ(loc.at("name"), json::value("Lab"));
    EXPECT_EQ(loc.at("state"), idOnly(1));
    EXPECT_EQ(loc.at("unit"), idOnly(unit));
    EXPECT_EQ(element("labsettings", b), read);

    // An update rewrites every field and may move the setting to another location.
    auto other = create("locations", R"({"name":"Annex","state":{"id":2},"unit":{}})");
    auto u = post("labsettings", R"({"id":)" + str(b) + R"(,"cpcl":"PRINT",)" + ref("location", other) + "}");
    ASSERT_EQ(u.status, 202u) << u.body;
    auto moved = readJson("labsettings", b);
    EXPECT_EQ(moved.at("name"), json::value(nullptr));
    EXPECT_EQ(moved.at("barcodeactive"), json::value(nullptr));
    EXPECT_EQ(moved.at("location").at("name"), json::value("Annex"));

    // A location cannot go while a lab setting names it.
    expectError(deleteId("locations", other), 409, "There was a conflict deleting Location.  Make sure it has not children.");
    auto gone = deleteId("labsettings", b);
    ASSERT_EQ(gone.status, 200u) << gone.body;
    EXPECT_EQ(gone.json(), moved);
    drop("locations", other);
    drop("labsettings", a);
}

TEST_F(ItemsSpecsTest, LocationShowsItsLowestNumberedLabSetting) {
    auto loc = create("locations", R"({"name":"Two labs","state":{"id":3},"unit":{}})");
    EXPECT_EQ(readJson("locations", loc).at("labsetting"), json::value(nullptr));
    EXPECT_EQ(element("locations", loc).at("labsetting"), json::value(nullptr));

    auto first = create("labsettings", R"({"name":"First",)" + ref("location", loc) + "}");
    auto second = create("labsettings", R"({"name":"Second",)" + ref("location", loc) + "}");
    // Rewriting the first moves its row behind the second in the table, so the database's own order would
    // now give the second first.
    ASSERT_EQ(post("labsettings", R"({"id":)" + str(first) + R"(,"name":"First",)" + ref("location", loc) + "}").status, 202u);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (auto& got : {readJson("locations", loc), element("locations", loc)}) {
            auto& ls = got.at("labsetting");
            ASSERT_TRUE(ls.is_object()) << got;
            EXPECT_EQ(ls.at("id"), json::value(first));
            EXPECT_EQ(memberList(ls), kLabSettingMembers + kCommonMembers);
            EXPECT_EQ(ls.at("location"), idOnly(loc));  // not loaded again
        }
    }
    // Both settings are kept and listed.
    EXPECT_EQ(element("labsettings", second).at("location").at("id"), json::value(loc));
    drop("labsettings", first);
    EXPECT_EQ(readJson("locations", loc).at("labsetting").at("id"), json::value(second));
    drop("labsettings", second);
    auto gone = deleteId("locations", loc);
    ASSERT_EQ(gone.status, 200u) << gone.body;
    EXPECT_EQ(gone.json().at("labsetting"), json::value(nullptr));
}

TEST_F(ItemsSpecsTest, LabSettingWithoutLocationCannotBeRead) {
    auto row = std::stoll(sqlValue(R"(INSERT INTO "labSetting" (name) VALUES ('Stale') RETURNING id)"));
    expectListFails("labsettings");
    expectUnreadable("labsettings", "LabSetting", row);
    EXPECT_EQ(readJson("locations", location).at("labsetting"), json::value(nullptr));
    ASSERT_EQ(post("labsettings", R"({"id":)" + str(row) + "," + ref("location", location) + "}").status, 202u);
    EXPECT_EQ(readJson("locations", location).at("labsetting").at("id"), json::value(row));
    drop("labsettings", row);
}

// ---- reverting the steps that replace or add links ------------------------------------------------------

class ItemsSpecsRevertTest : public ApiTest {
protected:
    static std::string columns(const std::string& table) { return columnsOf(svc().sql(), table); }
    static void run(const std::vector<fw::orm::Sql>& stmts) { runStatements(svc().sql(), stmts); }
};

TEST_F(ItemsSpecsRevertTest, ValueTradesItsSpecItemLinkForTheOldItemLinkAndBack) {
    auto& sql = svc().sql();
    const std::string head = "id:bigint value:text sortOrder:bigint isActive:boolean" + kCommonColumns;
    run(mdlSpecItemValue::Mod2().revert());
    EXPECT_EQ(columns("specItemValue"), head + " specItemId:bigint");
    run(mdlSpecItemValue::Mod1().revert());
    EXPECT_EQ(columns("specItemValue"), head + " itemId:bigint");
    EXPECT_EQ(foreignKeysOf(sql, "specItemValue"), ForeignKeys{"itemId->item.id"});

    // The item ids mean nothing as spec items: they are dropped, not carried over.
    auto cat = sql.scalar("INSERT INTO category (name) VALUES ('c') RETURNING id");
    auto item = sql.scalar(R"(INSERT INTO item (name, "categoryId", "inputTypeId") VALUES ('i', $1, 1) RETURNING id)", {cat});
    sql.query(R"(INSERT INTO "specItemValue" (value, "itemId") VALUES ('old', $1))", {item});
    run(mdlSpecItemValue::Mod1().prepare());
    run(mdlSpecItemValue::Mod2().prepare());
    EXPECT_EQ(columns("specItemValue"), head + " specItemId:bigint valueTypeId:bigint");
    EXPECT_EQ(foreignKeysOf(sql, "specItemValue"), (ForeignKeys{"specItemId->specItem.id", "valueTypeId->valueType.id"}));
    EXPECT_EQ(sql.scalar(R"(SELECT ("specItemId" IS NULL AND "valueTypeId" IS NULL)::text FROM "specItemValue")"), "true");
    sql.query(R"(DELETE FROM "specItemValue")");
    sql.query("DELETE FROM item");
    sql.query("DELETE FROM category");
}

TEST_F(ItemsSpecsRevertTest, RowsOlderThanTheirLinksStayUnreadableUntilUpdated) {
    auto& sql = svc().sql();
    // The item's links and the lab setting's location go and come back empty.
    const std::string itemHead = "id:bigint name:text description:text isActive:boolean" + kCommonColumns;
    run(mdlItem::Mod1().revert());
    EXPECT_EQ(columns("item"), itemHead);
    sql.query("INSERT INTO item (name) VALUES ('before links')");
    run(mdlItem::Mod1().prepare());
    EXPECT_EQ(columns("item"), itemHead + " categoryId:bigint smscCodeId:bigint inputTypeId:bigint");

    const std::string labHead = "id:bigint name:text description:text barcodeDelimeter:text barcodeActive:boolean "
                                "textActive:boolean logoActive:boolean" +
                                kCommonColumns;
    run(mdlLabSetting::Mod2().revert());
    EXPECT_EQ(columns("labSetting"), labHead + " cpcl:text");
    sql.query(R"(INSERT INTO "labSetting" (name, cpcl) VALUES ('before location', 'PRINT'))");
    run(mdlLabSetting::Mod2().prepare());
    EXPECT_EQ(foreignKeysOf(sql, "labSetting"), ForeignKeys{"locationId->location.id"});

    auto item = std::stoll(sql.scalar("SELECT id FROM item WHERE name = 'before links'"));
    auto lab = std::stoll(sql.scalar(R"(SELECT id FROM "labSetting" WHERE name = 'before location')"));
    expectListFails("items");
    expectListFails("labsettings");
    expectUnreadable("items", "Item", item);
    expectUnreadable("labsettings", "LabSetting", lab);

    auto cat = create("categories", R"({"name":"c"})");
    auto loc = create("locations", R"({"name":"l","state":{"id":1},"unit":{}})");
    ASSERT_EQ(post("items", R"({"id":)" + str(item) + R"(,"name":"after","category":{"id":)" + str(cat) +
                                R"(},"smsccode":{},"inputtype":{"id":2}})")
                  .status,
              202u);
    ASSERT_EQ(post("labsettings", R"({"id":)" + str(lab) + R"(,"cpcl":"PRINT","location":{"id":)" + str(loc) + "}}").status,
              202u);
    EXPECT_EQ(readId("items", item).json().at("name"), json::value("after"));
    EXPECT_EQ(readId("labsettings", lab).json().at("location").at("name"), json::value("l"));
    sql.query(R"(DELETE FROM "labSetting")");
    sql.query("DELETE FROM item");
}

}  // namespace
