// Items, item response types, specifications with their items and values, templates with their categories
// and item specifications, and lab settings, black box: schema and migration places, members and their
// order, what is embedded whole and what only by id (back-relations on earlier tables included), the
// misspelled members, refused bodies, foreign-key refusals, rows that cannot be read and their repair, and
// the reverts of the steps that replace columns.

#include "App/Models/ItemTables/mdlItem.hpp"
#include "App/Models/LabTables/mdlLabSetting.hpp"
#include "App/Models/SpecTables/mdlSpecItemValue.hpp"
#include "App/Models/TemplateTables/mdlTemplate.hpp"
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

std::string ref(const char* member, std::int64_t id) { return "\"" + std::string(member) + "\":{\"id\":" + str(id) + "}"; }

const std::string kItemMembers = "id name description isactive category smsccode inputtype";
const std::string kSpecMembers = "id name numberoftests isactive item";
const std::string kSpecItemMembers = "id name qualifier sortorder isactive spec comparisontype unit";
const std::string kValueMembers = "id value sortorder isactive specitem valuetype";
const std::string kItemResponseTypeMembers = "id item responsetype sortrder isactive";
const std::string kLabSettingMembers =
    "id name description barcodedelimeter barcodeactive textactive logoactive cpcl location";
const std::string kTemplateLinks = "id level product make model customer equipment";
const std::string kTemplateFields = " name description isactive";
const std::string kTemplateCategoryMembers = "id template category";
const std::string kTemplateItemSpecMembers = "id templatecategory item spec sortorder";
const std::string kLocationMembers = "id name address address2 city postalcode dealercode filelocation isactive state unit";

// The rows that the tables of this suite name, made once per suite: a category, an SMSC code, a unit, a
// response type, a location, and a product, make, model, customer and piece of equipment for templates.
// Input types, comparison types, value types, repair types and equipment types are seeded.
class ItemsSpecsTemplatesTest : public ApiTest {
protected:
    static void SetUpTestSuite() {
        ApiTest::SetUpTestSuite();
        category = create("categories", R"({"name":"Engine"})");
        smscCode = create("smsccodes", R"({"name":"S-100"})");
        unit = create("units", R"({"name":"psi","datatype":{"id":3}})");
        responseType = create("responsetypes", R"({"name":"Pass","color":"#00FF00","repairtype":{"id":1}})");
        location = create("locations", R"({"name":"Lab","state":{"id":1},"unit":{"id":)" + str(unit) + "}}");
        product = create("products", R"({"name":"Loader","code":"LD"})");
        make = create("makes", R"({"name":"Cat"})");
        model = create("models", R"({"name":"950",)" + ref("product", product) + "," + ref("make", make) + "}");
        customer = create("customers", R"({"name":"Acme","number":"C-1"})");
        equipment = create("equipments", R"({"number":"E-7","customer":{},)" + ref("model", model) +
                                              R"(,"equipmenttype":{"id":1},"parent":{}})");
    }
    static inline std::int64_t category = -1, smscCode = -1, unit = -1, responseType = -1, location = -1;
    static inline std::int64_t product = -1, make = -1, model = -1, customer = -1, equipment = -1;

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

    // A template body: the six links as given (member name to JSON), every other one as {}.
    static std::string templateBody(const std::map<std::string, std::string>& links, const std::string& more = "") {
        std::string body = "{";
        for (auto m : {"level", "product", "make", "model", "customer", "equipment"})
            body += "\"" + std::string(m) + "\":" + (links.count(m) ? links.at(m) : "{}") + ",";
        return body + R"("name":"Walkaround")" + more + "}";
    }
    static std::int64_t templateCategory(std::int64_t templateId) {
        return create("templatecategories",
                      "{" + ref("template", templateId) + "," + ref("category", category) + R"(,"sortorder":1})");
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

TEST(ItemsSpecsTemplatesMigrationList, EveryStepStandsAtItsPlace) {
    expectMigrationPlaces({
        {27, "App.mdlLabSetting.Create"},     {57, "App.mdlItem.Create"},      {58, "App.mdlItemResponseType.Create"},
        {59, "App.mdlSpec.Create"},           {60, "App.mdlSpecItem.Create"},  {61, "App.mdlSpecItemValue.Create"},
        {69, "App.mdlSpecItemValue.Mod1"},    {70, "App.mdlSpecItemValue.Mod2"}, {75, "App.mdlLabSetting.Mod1"},
        {76, "App.mdlLabSetting.Mod2"},       {104, "App.mdlTemplate.Create"}, {105, "App.mdlTemplate.Mod1"},
        {106, "App.mdlTemplateCategory.Create"}, {107, "App.mdlTemplateItemSpec.Create"},
        {117, "App.mdlItem.Mod1"},            {118, "App.mdlItemResponseType.Mod1"},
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
             {"App.mdlEquipment.Create", "App.mdlTemplate.Create"},
             {"App.mdlCustomer.Create", "App.mdlTemplate.Create"},
             {"App.mdlTemplateItemSpec.Create", "App.Token.Create"},
         })
        EXPECT_LT(at(before), at(after)) << before << " / " << after;
    EXPECT_EQ(at("App.mdlLabSetting.Mod2") + 1, at("App.mdlLocation.Mod1"));
}

// ---- schema ---------------------------------------------------------------------------------------------

TEST_F(ItemsSpecsTemplatesTest, TablesHaveExactlyTheirColumnsInOrder) {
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
        {"template", "id:bigint inspectionLevelId:bigint productId:bigint makeId:bigint modelId:bigint "
                     "customerId:bigint name:text description:text isActive:boolean" +
                         kCommonColumns + " equipmentId:bigint"},
        {"templateCategory", "id:bigint templateId:bigint categoryId:bigint sortOrder:bigint" + kCommonColumns},
        {"templateItemSpec",
         "id:bigint templateCategoryId:bigint itemId:bigint specId:bigint sortOrder:bigint" + kCommonColumns},
    });
    expectForeignKeys(svc().sql(), {
        {"item", {"categoryId->category.id", "smscCodeId->smscCode.id", "inputTypeId->inputType.id"}},
        {"itemResponseType", {"itemId->item.id", "responseTypeId->responseType.id"}},
        {"spec", {"itemId->item.id"}},
        {"specItem", {"specId->spec.id", "comparisonTypeId->comparisonType.id", "unitId->unit.id"}},
        {"specItemValue", {"specItemId->specItem.id", "valueTypeId->valueType.id"}},
        {"labSetting", {"locationId->location.id"}},
        {"template", {"inspectionLevelId->inspectionLevel.id", "productId->product.id", "makeId->make.id",
                      "modelId->model.id", "customerId->customer.id", "equipmentId->equipment.id"}},
        {"templateCategory", {"templateId->template.id", "categoryId->category.id"}},
        {"templateItemSpec", {"templateCategoryId->templateCategory.id", "itemId->item.id", "specId->spec.id"}},
    });
    expectLoggedOnce(svc().sql(),
                     {"App.mdlLabSetting.Create", "App.mdlItem.Create", "App.mdlItemResponseType.Create",
                      "App.mdlSpec.Create", "App.mdlSpecItem.Create", "App.mdlSpecItemValue.Create",
                      "App.mdlSpecItemValue.Mod1", "App.mdlSpecItemValue.Mod2", "App.mdlLabSetting.Mod1",
                      "App.mdlLabSetting.Mod2", "App.mdlItem.Mod1", "App.mdlItemResponseType.Mod1",
                      "App.mdlTemplate.Create", "App.mdlTemplate.Mod1", "App.mdlTemplateCategory.Create",
                      "App.mdlTemplateItemSpec.Create"});
}

// ---- the shared shape, per collection --------------------------------------------------------------------

TEST_F(ItemsSpecsTemplatesTest, EveryCollectionAnswersWithItsEntityWord) {
    for (auto [path, entity] : std::vector<std::pair<const char*, const char*>>{
             {"items", "Item"},
             {"itemresponsetypes", "ItemResponseType"},
             {"specs", "Spec"},
             {"specitems", "SpecItem"},
             {"specitemvalues", "SpecItemValue"},
             {"labsettings", "LabSetting"},
             {"templates", "Template"},
             {"templatecategories", "TemplateCategory"},
             {"templateitemspecs", "TemplateItemSpec"},
         }) {
        SCOPED_TRACE(path);
        expectCollectionMessages(path, entity);
    }
}

TEST_F(ItemsSpecsTemplatesTest, RecordsCarryExactlyTheirMembersInOrder) {
    auto it = item("Holder");
    auto sp = spec(it);
    auto si = specItem(sp);
    auto tpl = create("templates", templateBody({}));
    auto tc = templateCategory(tpl);
    const std::vector<RecordCase> cases = {
        {"items", R"({"name":"Probe",)" + ref("category", category) + R"(,"smsccode":{},"inputtype":{"id":1}})",
         kItemMembers + kCommonMembers, kItemMembers + " templateitems" + kCommonMembers},
        {"itemresponsetypes", "{" + ref("item", it) + "," + ref("responsetype", responseType) + "}",
         kItemResponseTypeMembers + kCommonMembers, kItemResponseTypeMembers + kCommonMembers},
        {"specs", "{" + ref("item", it) + "}", kSpecMembers + kCommonMembers,
         kSpecMembers + " specitems templatespecs" + kCommonMembers},
        {"specitems", "{" + ref("spec", sp) + "," + ref("comparisontype", 1) + "," + ref("unit", unit) + "}",
         kSpecItemMembers + kCommonMembers, kSpecItemMembers + " values" + kCommonMembers},
        {"specitemvalues", "{" + ref("specitem", si) + "," + ref("valuetype", 1) + "}", kValueMembers + kCommonMembers,
         kValueMembers + kCommonMembers},
        {"labsettings", "{" + ref("location", location) + "}", kLabSettingMembers + kCommonMembers,
         kLabSettingMembers + kCommonMembers},
        {"templates", templateBody({}), kTemplateLinks + kTemplateFields + kCommonMembers,
         kTemplateLinks + " categories" + kTemplateFields + kCommonMembers},
        {"templatecategories", "{" + ref("template", tpl) + "," + ref("category", category) + "}",
         kTemplateCategoryMembers + " sortorder" + kCommonMembers,
         kTemplateCategoryMembers + " items sortorder" + kCommonMembers},
        {"templateitemspecs", "{" + ref("templatecategory", tc) + R"(,"item":{},"spec":{}})",
         kTemplateItemSpecMembers + kCommonMembers, kTemplateItemSpecMembers + kCommonMembers},
    };
    expectRecordRoundTrips(cases);
    drop("templatecategories", tc);
    drop("templates", tpl);
    drop("specitems", si);
    drop("specs", sp);
    drop("items", it);
}

// ---- items ----------------------------------------------------------------------------------------------

TEST_F(ItemsSpecsTemplatesTest, ItemAnswersNameTheirLookupsByIdOnly) {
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

TEST_F(ItemsSpecsTemplatesTest, RefusedBodiesStoreNothing) {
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

TEST_F(ItemsSpecsTemplatesTest, ItemResponseTypeSortPositionTravelsOnlyAsSortrder) {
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

TEST_F(ItemsSpecsTemplatesTest, SpecificationTreeEmbedsOneLevelDeep) {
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

TEST_F(ItemsSpecsTemplatesTest, UnreadableRowsBreakEveryQueryThatLoadsThem) {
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

// ---- templates ------------------------------------------------------------------------------------------

TEST_F(ItemsSpecsTemplatesTest, TemplateLinksComeWholeOrAsNullIds) {
    // One template for a piece of equipment only, one that names everything.
    auto type = create("inspectiontypes", R"({"name":"Service"})");
    auto level = create("inspectionlevels", R"({"name":"PM1","inspectiontype":{"id":)" + str(type) + "}}");
    auto onlyEquipment = post("templates", templateBody({{"equipment", "{\"id\":" + str(equipment) + "}"}},
                                                        R"(,"categories":[{"id":1}])"));
    ASSERT_EQ(onlyEquipment.status, 201u) << onlyEquipment.body;
    auto a = onlyEquipment.json().at("id").as_int64();
    EXPECT_EQ(onlyEquipment.json().at("equipment"), idOnly(equipment));
    for (auto m : {"level", "product", "make", "model", "customer"}) EXPECT_EQ(onlyEquipment.json().at(m), kNoId) << m;
    EXPECT_FALSE(onlyEquipment.json().as_object().contains("categories"));
    EXPECT_EQ(sqlValue(R"(SELECT "equipmentId" FROM template WHERE id = $1)", a), str(equipment));

    auto all = post("templates", templateBody({{"level", "{\"id\":" + str(level) + "}"},
                                               {"product", "{\"id\":" + str(product) + "}"},
                                               {"make", "{\"id\":" + str(make) + "}"},
                                               {"model", "{\"id\":" + str(model) + "}"},
                                               {"customer", "{\"id\":" + str(customer) + "}"},
                                               {"equipment", R"({"id":null})"}},
                                              R"(,"isactive":true)"));
    ASSERT_EQ(all.status, 201u) << all.body;
    auto b = all.json().at("id").as_int64();

    auto ra = readJson("templates", a);
    EXPECT_EQ(ra, element("templates", a));
    for (auto m : {"level", "product", "make", "model", "customer"}) EXPECT_EQ(ra.at(m), kNoId) << m;
    EXPECT_EQ(memberList(ra.at("equipment")),
              "id number isactive meterreading customer model equipmenttype parent" + kCommonMembers);
    EXPECT_EQ(ra.at("equipment").at("number"), json::value("E-7"));
    EXPECT_EQ(ra.at("equipment").at("model"), idOnly(model));
    EXPECT_EQ(ra.at("categories"), json::array());

    auto rb = readJson("templates", b);
    EXPECT_EQ(memberList(rb.at("level")), "id name description isactive inspectiontype" + kCommonMembers);
    EXPECT_EQ(rb.at("level").at("inspectiontype"), idOnly(type));
    EXPECT_EQ(rb.at("equipment"), kNoId);
    EXPECT_EQ(memberList(rb.at("product")), "id name description isactive code" + kCommonMembers);
    EXPECT_EQ(rb.at("product").at("code"), json::value("LD"));
    EXPECT_EQ(memberList(rb.at("make")), "id name description isactive" + kCommonMembers);
    EXPECT_EQ(memberList(rb.at("model")), "id name description isactive product make" + kCommonMembers);
    EXPECT_EQ(rb.at("model").at("product"), idOnly(product));
    EXPECT_EQ(memberList(rb.at("customer")), "id name number isactive" + kCommonMembers);
    EXPECT_EQ(rb.at("customer").at("number"), json::value("C-1"));

    // Each linked record lists the templates that name it, as plain rows with every link by id.
    struct Back {
        std::string path;
        std::int64_t id;
        std::int64_t tpl;
    };
    for (auto& c : {Back{"inspectionlevels", level, b}, Back{"products", product, b}, Back{"makes", make, b},
                    Back{"models", model, b}, Back{"customers", customer, b}, Back{"equipments", equipment, a}}) {
        SCOPED_TRACE(c.path);
        auto r = readJson(c.path, c.id);
        auto& list = r.at("templates").as_array();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(memberList(list[0]), kTemplateLinks + kTemplateFields + kCommonMembers);
        EXPECT_EQ(list[0].at("id"), json::value(c.tpl));
        if (c.tpl == b) {
            EXPECT_EQ(list[0].at("product"), idOnly(product));
            EXPECT_EQ(list[0].at("customer"), idOnly(customer));
            EXPECT_EQ(list[0].at("level"), idOnly(level));
        } else {
            EXPECT_EQ(list[0].at("equipment"), idOnly(equipment));
            EXPECT_EQ(list[0].at("product"), kNoId);
        }
    }
    // The model loaded with a piece of equipment does not list its templates.
    EXPECT_FALSE(readJson("equipments", equipment).at("model").as_object().contains("templates"));

    // None of them can go while a template names it.
    for (auto [path, entity, id] : std::vector<std::tuple<const char*, const char*, std::int64_t>>{
             {"inspectionlevels", "InspectionLevel", level}, {"products", "Product", product}, {"makes", "Make", make},
             {"models", "Model", model},
             {"customers", "Customer", customer}, {"equipments", "Equipment", equipment}}) {
        expectError(deleteId(path, id), 409,
                    "There was a conflict deleting " + std::string(entity) + ".  Make sure it has not children.");
    }

    // An update cannot clear a link: an unset one keeps what is stored, though the answer shows it unset.
    auto u = post("templates", R"({"id":)" + str(b) + R"(,"level":{},"product":{"id":null},"make":{},"model":{},)" +
                                   R"("customer":{},"equipment":{"id":)" + str(equipment) + "}}");
    ASSERT_EQ(u.status, 202u) << u.body;
    EXPECT_EQ(u.json().at("product"), kNoId);
    auto kept = readJson("templates", b);
    EXPECT_EQ(kept.at("product").at("id"), json::value(product));
    EXPECT_EQ(kept.at("level").at("id"), json::value(level));
    EXPECT_EQ(kept.at("equipment").at("id"), json::value(equipment));
    EXPECT_EQ(kept.at("name"), json::value(nullptr));
    EXPECT_EQ(kept.at("isactive"), json::value(nullptr));

    auto gone = deleteId("templates", b);
    ASSERT_EQ(gone.status, 200u) << gone.body;
    EXPECT_EQ(gone.json(), kept);
    drop("templates", a);
    EXPECT_EQ(readJson("products", product).at("templates"), json::array());
    drop("inspectionlevels", level);
    drop("inspectiontypes", type);
}

TEST_F(ItemsSpecsTemplatesTest, TemplateBodiesMustCarryAllSixLinks) {
    const std::string notFormatted = "Template json not formatted correctly or is missing parents.";
    std::vector<std::string> bodies = {
        // A link spelt like its column names nothing, so the link is missing.
        R"({"inspectionLevelId":1,"product":{},"make":{},"model":{},"customer":{},"equipment":{}})",
        R"({"level":{},"product":{},"make":{},"model":{},"customer":{},"equipmentId":)" + str(equipment) + "}",
        templateBody({{"level", "null"}}),
        templateBody({{"product", str(product)}}),
        templateBody({{"make", R"({"id":"1"})"}}),
        templateBody({{"customer", R"({"id":1.5})"}}),
        templateBody({}, R"(,"isactive":"yes")"),
        "[]",
    };
    for (auto m : {"level", "product", "make", "model", "customer", "equipment"}) {
        json::object o = json::parse(templateBody({})).as_object();
        o.erase(m);
        bodies.push_back(json::serialize(o));
    }
    for (auto& body : bodies) {
        SCOPED_TRACE(body);
        expectError(post("templates", body), 406, notFormatted);
    }
    const std::string conflict = "Something conflicts in the database. Template cannot be saved.";
    for (auto m : {"level", "product", "make", "model", "customer", "equipment"}) {
        SCOPED_TRACE(m);
        expectError(post("templates", templateBody({{m, R"({"id":987654})"}})), 409, conflict);
    }
    EXPECT_EQ(sqlValue("SELECT count(*) FROM template WHERE name = 'Walkaround'"), "0");
}

TEST_F(ItemsSpecsTemplatesTest, TemplateContentNestsOneLevelDeep) {
    auto it = item("Tyres");
    auto sp = spec(it);
    auto tpl = create("templates", templateBody({{"model", "{\"id\":" + str(model) + "}"}}));
    auto tc = templateCategory(tpl);
    auto both = create("templateitemspecs", "{" + ref("templatecategory", tc) + "," + ref("item", it) + "," +
                                                 ref("spec", sp) + R"(,"sortorder":2})");
    auto neither = post("templateitemspecs", "{" + ref("templatecategory", tc) + R"(,"item":{"id":null},"spec":{}})");
    ASSERT_EQ(neither.status, 201u) << neither.body;
    auto bare = neither.json().at("id").as_int64();
    EXPECT_EQ(neither.json().at("item"), kNoId);
    EXPECT_EQ(neither.json().at("spec"), kNoId);
    EXPECT_EQ(neither.json().at("sortorder"), json::value(nullptr));

    // The template category: its template with links by id and no categories, its category without lists.
    auto c = readJson("templatecategories", tc);
    EXPECT_EQ(c, element("templatecategories", tc));
    EXPECT_EQ(memberList(c.at("template")), kTemplateLinks + kTemplateFields + kCommonMembers);
    EXPECT_EQ(c.at("template").at("model"), idOnly(model));
    EXPECT_EQ(memberList(c.at("category")), "id name description isactive" + kCommonMembers);
    EXPECT_EQ(c.at("category").at("name"), json::value("Engine"));
    ASSERT_EQ(c.at("items").as_array().size(), 2u);
    for (auto& e : c.at("items").as_array()) {
        EXPECT_EQ(memberList(e), kTemplateItemSpecMembers + kCommonMembers);
        EXPECT_EQ(e.at("templatecategory"), idOnly(tc));
    }
    EXPECT_EQ(findId(c.at("items").as_array(), both)->at("item"), idOnly(it));
    EXPECT_EQ(findId(c.at("items").as_array(), bare)->at("spec"), kNoId);

    // The item specification: each set link whole without its lists, an unset one as a null id.
    auto e = readJson("templateitemspecs", both);
    EXPECT_EQ(e, element("templateitemspecs", both));
    EXPECT_EQ(memberList(e.at("templatecategory")), kTemplateCategoryMembers + " sortorder" + kCommonMembers);
    EXPECT_EQ(e.at("templatecategory").at("template"), idOnly(tpl));
    EXPECT_EQ(memberList(e.at("item")), kItemMembers + kCommonMembers);
    EXPECT_EQ(memberList(e.at("spec")), kSpecMembers + kCommonMembers);
    EXPECT_EQ(e.at("spec").at("item"), idOnly(it));
    auto eb = readJson("templateitemspecs", bare);
    EXPECT_EQ(eb.at("item"), kNoId);
    EXPECT_EQ(eb.at("spec"), kNoId);

    // The records it names list it, plain.
    auto tplRead = readJson("templates", tpl);
    ASSERT_EQ(tplRead.at("categories").as_array().size(), 1u);
    EXPECT_EQ(memberList(tplRead.at("categories").at(0)), kTemplateCategoryMembers + " sortorder" + kCommonMembers);
    EXPECT_EQ(tplRead.at("categories").at(0).at("category"), idOnly(category));
    auto catRead = readJson("categories", category);
    ASSERT_EQ(catRead.at("templatecategories").as_array().size(), 1u);
    EXPECT_EQ(catRead.at("templatecategories").at(0).at("template"), idOnly(tpl));
    EXPECT_FALSE(catRead.at("templatecategories").at(0).as_object().contains("items"));
    for (auto [path, id, member] : std::vector<std::tuple<const char*, std::int64_t, const char*>>{
             {"items", it, "templateitems"}, {"specs", sp, "templatespecs"}}) {
        SCOPED_TRACE(path);
        auto r = readJson(path, id);
        ASSERT_EQ(r.at(member).as_array().size(), 1u);
        EXPECT_EQ(memberList(r.at(member).at(0)), kTemplateItemSpecMembers + kCommonMembers);
        EXPECT_EQ(r.at(member).at(0).at("id"), json::value(both));
        EXPECT_EQ(r.at(member).at(0).at("item"), idOnly(it));
    }
    // Loaded elsewhere, an item carries no list of its own.
    EXPECT_FALSE(readJson("specs", sp).at("item").as_object().contains("templateitems"));

    // An update keeps an item or spec it leaves unset and may move the entry to another category.
    auto tc2 = templateCategory(tpl);
    ASSERT_EQ(post("templateitemspecs", R"({"id":)" + str(both) + "," + ref("templatecategory", tc2) +
                                            R"(,"item":{},"spec":{"id":null}})")
                  .status,
              202u);
    auto moved = readJson("templateitemspecs", both);
    EXPECT_EQ(moved.at("templatecategory").at("id"), json::value(tc2));
    EXPECT_EQ(moved.at("item").at("id"), json::value(it));
    EXPECT_EQ(moved.at("spec").at("id"), json::value(sp));
    EXPECT_EQ(moved.at("sortorder"), json::value(nullptr));

    // Refused bodies.
    const std::string tcNotFormatted = "TemplateCategory json not formatted correctly or is missing parents.";
    for (auto& body : std::vector<std::string>{"{" + ref("category", category) + "}",
                                               R"({"template":{},)" + ref("category", category) + "}",
                                               R"({"template":{"id":null},)" + ref("category", category) + "}",
                                               "{" + ref("template", tpl) + R"(,"categoryId":1})",
                                               "{" + ref("template", tpl) + "," + ref("category", category) +
                                                   R"(,"sortorder":"1"})"})
        expectError(post("templatecategories", body), 406, tcNotFormatted);
    expectError(post("templatecategories", R"({"template":{"id":987654},)" + ref("category", category) + "}"), 409,
                "Something conflicts in the database. TemplateCategory cannot be saved.");
    const std::string tisNotFormatted = "TemplateItemSpec json not formatted correctly or is missing parents.";
    for (auto& body : std::vector<std::string>{"{" + ref("templatecategory", tc) + R"(,"spec":{}})",
                                               "{" + ref("templatecategory", tc) + R"(,"item":{}})",
                                               "{" + ref("templatecategory", tc) + R"(,"item":null,"spec":{}})",
                                               R"({"templatecategory":{},"item":{},"spec":{}})",
                                               "{" + ref("templatecategory", tc) + R"(,"item":{"id":"1"},"spec":{}})"})
        expectError(post("templateitemspecs", body), 406, tisNotFormatted);
    const std::string tisConflict = "Something conflicts in the database. TemplateItemSpec cannot be saved.";
    expectError(post("templateitemspecs", "{" + ref("templatecategory", tc) + R"(,"item":{"id":987654},"spec":{}})"),
                409, tisConflict);
    expectError(post("templateitemspecs", R"({"templatecategory":{"id":987654},"item":{},"spec":{}})"), 409,
                tisConflict);
    EXPECT_EQ(sqlValue(R"(SELECT count(*) FROM "templateItemSpec")"), "2");

    // Each level holds the one above it until its children are gone.
    for (auto [path, entity, id] : std::vector<std::tuple<const char*, const char*, std::int64_t>>{
             {"templates", "Template", tpl}, {"templatecategories", "TemplateCategory", tc2},
             {"templatecategories", "TemplateCategory", tc}, {"items", "Item", it}, {"specs", "Spec", sp},
             {"categories", "Category", category}}) {
        expectError(deleteId(path, id), 409,
                    "There was a conflict deleting " + std::string(entity) + ".  Make sure it has not children.");
    }
    drop("templateitemspecs", both);
    drop("templateitemspecs", bare);
    auto goneTc = deleteId("templatecategories", tc);
    ASSERT_EQ(goneTc.status, 200u) << goneTc.body;
    EXPECT_EQ(goneTc.json().at("items"), json::array());
    drop("templatecategories", tc2);
    auto goneTpl = deleteId("templates", tpl);
    ASSERT_EQ(goneTpl.status, 200u) << goneTpl.body;
    EXPECT_EQ(goneTpl.json().at("categories"), json::array());
    drop("specs", sp);
    drop("items", it);
}

TEST_F(ItemsSpecsTemplatesTest, UnreadableTemplateRowsBreakTheQueriesThatLoadThem) {
    auto it = item("Brakes");
    auto tpl = create("templates", templateBody({}));
    auto tc = templateCategory(tpl);
    auto tis = create("templateitemspecs", "{" + ref("templatecategory", tc) + "," + ref("item", it) + R"(,"spec":{}})");

    // An item without category breaks the item specifications that load it.
    svc().sql().query(R"(UPDATE item SET "categoryId" = NULL WHERE id = $1)", {str(it)});
    expectListFails("templateitemspecs");
    expectUnreadable("templateitemspecs", "TemplateItemSpec", tis);
    EXPECT_EQ(readId("templatecategories", tc).status, 200u);  // its entries come without their item
    svc().sql().query(R"(UPDATE item SET "categoryId" = $1 WHERE id = $2)", {str(category), str(it)});

    // An entry without template category breaks the item's list too.
    svc().sql().query(R"(UPDATE "templateItemSpec" SET "templateCategoryId" = NULL WHERE id = $1)", {str(tis)});
    expectListFails("templateitemspecs");
    expectListFails("items");
    expectUnreadable("items", "Item", it);
    EXPECT_EQ(readJson("templatecategories", tc).at("items"), json::array());
    ASSERT_EQ(post("templateitemspecs", R"({"id":)" + str(tis) + "," + ref("templatecategory", tc) +
                                            R"(,"item":{},"spec":{}})")
                  .status,
              202u);
    EXPECT_EQ(readJson("items", it).at("templateitems").at(0).at("templatecategory"), idOnly(tc));

    // A template category without category breaks its template and the category lists.
    svc().sql().query(R"(UPDATE "templateCategory" SET "categoryId" = NULL WHERE id = $1)", {str(tc)});
    expectListFails("templatecategories");
    expectListFails("templates");
    expectUnreadable("templates", "Template", tpl);
    expectUnreadable("templatecategories", "TemplateCategory", tc);
    expectUnreadable("templateitemspecs", "TemplateItemSpec", tis);
    ASSERT_EQ(post("templatecategories", R"({"id":)" + str(tc) + "," + ref("template", tpl) + "," +
                                             ref("category", category) + "}")
                  .status,
              202u);
    EXPECT_EQ(readJson("templates", tpl).at("categories").at(0).at("category"), idOnly(category));

    drop("templateitemspecs", tis);
    drop("templatecategories", tc);
    drop("templates", tpl);
    drop("items", it);
}

// ---- lab settings ---------------------------------------------------------------------------------------

TEST_F(ItemsSpecsTemplatesTest, LabSettingKeepsItsValuesAsSent) {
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

TEST_F(ItemsSpecsTemplatesTest, LocationShowsItsLowestNumberedLabSetting) {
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

TEST_F(ItemsSpecsTemplatesTest, LabSettingWithoutLocationCannotBeRead) {
    auto row = std::stoll(sqlValue(R"(INSERT INTO "labSetting" (name) VALUES ('Stale') RETURNING id)"));
    expectListFails("labsettings");
    expectUnreadable("labsettings", "LabSetting", row);
    EXPECT_EQ(readJson("locations", location).at("labsetting"), json::value(nullptr));
    ASSERT_EQ(post("labsettings", R"({"id":)" + str(row) + "," + ref("location", location) + "}").status, 202u);
    EXPECT_EQ(readJson("locations", location).at("labsetting").at("id"), json::value(row));
    drop("labsettings", row);
}

// ---- reverting the steps that replace or add links ------------------------------------------------------

class ItemsSpecsTemplatesRevertTest : public ApiTest {
protected:
    static std::string columns(const std::string& table) { return columnsOf(svc().sql(), table); }
    static void run(const std::vector<fw::orm::Sql>& stmts) { runStatements(svc().sql(), stmts); }
};

TEST_F(ItemsSpecsTemplatesRevertTest, ValueTradesItsSpecItemLinkForTheOldItemLinkAndBack) {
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

TEST_F(ItemsSpecsTemplatesRevertTest, TemplateEquipmentLinksMoveWithTheirColumn) {
    auto& sql = svc().sql();
    auto product = create("products", R"({"name":"p"})");
    auto make = create("makes", R"({"name":"m"})");
    auto model = create("models", R"({"name":"x","product":{"id":)" + str(product) + R"(},"make":{"id":)" + str(make) + "}}");
    auto equipment = create("equipments", R"({"number":"E","customer":{},"model":{"id":)" + str(model) +
                                              R"(},"equipmenttype":{"id":1},"parent":{}})");
    auto linked = create("templates", R"({"name":"linked","level":{},"product":{},"make":{},"model":{},"customer":{},)"
                                      R"("equipment":{"id":)" + str(equipment) + "}}");
    auto unlinked = create("templates", R"({"name":"unlinked","level":{},"product":{},"make":{},"model":{},)"
                                        R"("customer":{},"equipment":{}})");
    const std::string head = "id:bigint inspectionLevelId:bigint productId:bigint makeId:bigint modelId:bigint "
                             "customerId:bigint";
    const std::string tail = " name:text description:text isActive:boolean" + kCommonColumns;

    run(mdlTemplate::Mod1().revert());
    EXPECT_EQ(columns("template"), head + tail + " equipment:bigint");
    EXPECT_EQ(foreignKeysOf(sql, "template").count("equipment->equipment.id"), 1u);
    const std::string linkOf = R"(SELECT coalesce(%::text, 'none') FROM template WHERE id = $1)";
    auto link = [&](const std::string& column, std::int64_t id) {
        std::string q = linkOf;
        q.replace(q.find('%'), 1, "\"" + column + "\"");
        return sqlValue(q, id);
    };
    EXPECT_EQ(link("equipment", linked), str(equipment));
    EXPECT_EQ(link("equipment", unlinked), "none");

    run(mdlTemplate::Mod1().prepare());
    EXPECT_EQ(columns("template"), head + tail + " equipmentId:bigint");
    EXPECT_EQ(foreignKeysOf(sql, "template").count("equipmentId->equipment.id"), 1u);
    EXPECT_EQ(link("equipmentId", linked), str(equipment));
    EXPECT_EQ(link("equipmentId", unlinked), "none");
    EXPECT_EQ(readId("templates", linked).json().at("equipment").at("number"), json::value("E"));

    for (auto [path, id] : std::vector<std::pair<const char*, std::int64_t>>{
             {"templates", linked}, {"templates", unlinked}, {"equipments", equipment}, {"models", model},
             {"makes", make}, {"products", product}})
        EXPECT_EQ(deleteId(path, id).status, 200u) << path;
}

TEST_F(ItemsSpecsTemplatesRevertTest, RowsOlderThanTheirLinksStayUnreadableUntilUpdated) {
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
