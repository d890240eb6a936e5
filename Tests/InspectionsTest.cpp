// Inspections, black box: schema and migration places, the checklist chain from inspection types down to
// specification-item tests and values, what is particular to each of its tables (the level's unchecked
// type, the inspection's "seg" against its parent "segment", the item that names itself, the 32-bit
// average, readings kept as text), and the relations these tables add to the lookups.

#include "App/Models/WorkOrderTables/Inspections/mdlInspection.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItem.hpp"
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

// A parent member naming a row: "{\"id\":7}".
std::string ref(std::int64_t i) { return "{\"id\":" + str(i) + "}"; }

// An inspection item's three optional parents, as their members stand in a body.
struct ItemLinks {
    // An empty object says that the parent is given but unset, so a default item body passes the
    // check for its optional parents and links to nothing. The strings go into the body as raw
    // JSON, which lets a test put in something that is no object, such as "null" or "7".
    std::string smsccode = "{}", previousinspectionitem = "{}", previousinspectionitemresponse = "{}";
};

// Fixture for the checklist tables. Its helpers are static and work in layers: the body builders
// write JSON, checklist() posts it row by row and keeps the ids, and removeChecklist() deletes the
// same rows in reverse. Several tests check exact row or list counts, such as one item under input
// type 2, so a test has to remove what it adds before it ends.
class InspectionsTest : public ApiTest {
protected:
    // One whole checklist, each row the only child of the one above it.
    struct Checklist {
        // The ids stand in the order of creation. The chain forks twice: response and spec both
        // hang on item, and test and value both hang on specItem.
        std::int64_t workOrder, segment, type, level, inspection, category, item, response, spec, specItem, test, value;
    };

    // Makes the rows from the top down, because each body needs the id that the step before it
    // returned. The name becomes the work order's number and the name of the type, level,
    // inspection and item, so a test can recognise its rows in a loaded answer: checklist("Held")
    // gives an item whose name reads back as "Held".
    static Checklist checklist(const std::string& name) {
        Checklist c{};
        c.workOrder = workOrder(name);
        // Segment 1 is not made here, and neither are input type 2, comparison type 1 and value
        // type 1 further down. The tests take these lookup rows as already present, and for the
        // last three a foreign key would refuse the row if they were not.
        c.segment = create("workordersegments", R"({"workorder":)" + ref(c.workOrder) + R"(,"segment":{"id":1}})");
        c.type = create("inspectiontypes", R"({"name":")" + name + R"("})");
        c.level = create("inspectionlevels", R"({"name":")" + name + R"(","inspectiontype":)" + ref(c.type) + "}");
        // The fragment is built in three pieces, opening, name and closing quote: for the name
        // "Seg" it becomes "name":"Seg" without braces, ready to be set into the body after the
        // two parents.
        c.inspection = create("inspections", inspectionBody(c.segment, c.level, R"("name":")" + name + "\""));
        c.category = create("inspectioncategories", R"({"inspection":)" + ref(c.inspection) + R"(,"category":{"id":)" +
                                                        str(lookupCategory()) + "}}");
        // No links are passed, so the item's three optional parents stay unset. Tests that need
        // one set it later by an update or make an item of their own.
        c.item = create("inspectionitems", itemBody(c.category, R"("name":")" + name + "\""));
        c.response = create("inspectionitemresponses",
                            R"({"inspectionitem":)" + ref(c.item) + R"(,"responsetype":)" + ref(responseType()) + "}");
        c.spec = create("inspectionitemspecs", R"({"inspectionitem":)" + ref(c.item) + "}");
        c.specItem = create("inspectionitemspecitems", specItemBody(c.spec, ""));
        // The number 1 is read back by the test of refused updates, which expects the stored row
        // to still show it.
        c.test = create("inspectionitemspecitemtests", R"({"specitem":)" + ref(c.specItem) + R"(,"number":1})");
        c.value = create("inspectionitemspecitemvalues",
                         R"({"specitem":)" + ref(c.specItem) + R"(,"valuetype":{"id":1}})");
        return c;
    }

    // Takes the checklist apart from the bottom up; every step must succeed.
    static void removeChecklist(const Checklist& c) {
        // Children stand before their parents, since a foreign key refuses the delete of a row
        // that is still named. Value and test come before specItem, response and spec before item,
        // inspection before both level and segment. No key ties a level to its type, but with the
        // type gone first the level would name a missing row and could not be loaded.
        const std::vector<std::pair<std::string, std::int64_t>> rows = {
            {"inspectionitemspecitemvalues", c.value}, {"inspectionitemspecitemtests", c.test},
            {"inspectionitemspecitems", c.specItem},   {"inspectionitemspecs", c.spec},
            {"inspectionitemresponses", c.response},   {"inspectionitems", c.item},
            {"inspectioncategories", c.category},      {"inspections", c.inspection},
            {"inspectionlevels", c.level},             {"inspectiontypes", c.type},
            {"workordersegments", c.segment},          {"workorders", c.workOrder},
        };
        // EXPECT lets the loop go on after a failure, so as many rows as possible are removed.
        // Rows that a test has hung under the checklist must be gone by now: a second inspection
        // on the same level, for example, would turn the level's delete into a 409.
        for (auto& [path, id] : rows) EXPECT_EQ(deleteId(path, id).status, 200u) << path << " " << id;
    }

    // Bodies with every parent member; `more` adds members ("\"name\":\"x\"").
    static std::string inspectionBody(std::int64_t segment, std::int64_t level, const std::string& more) {
        // The comma is written only when there is something to add, so the JSON stays well formed
        // either way. Segment 5 and level 7 with an empty `more` give
        // {"segment":{"id":5},"level":{"id":7}}. An "id" member in `more` turns the post from a
        // create, answered with 201, into an update, answered with 202.
        return R"({"segment":)" + ref(segment) + R"(,"level":)" + ref(level) + (more.empty() ? "" : "," + more) + "}";
    }
    // The input type is fixed at 2, which the lookup test relies on when it looks for the item in
    // that type's list. The links are placed as they come and are not checked here, so a caller
    // can break exactly one of them and leave the rest of the body valid.
    static std::string itemBody(std::int64_t category, const std::string& more, const ItemLinks& links = {}) {
        return R"({"category":)" + ref(category) + R"(,"inputtype":{"id":2},"smsccode":)" + links.smsccode +
               R"(,"previousinspectionitem":)" + links.previousinspectionitem +
               R"(,"previousinspectionitemresponse":)" + links.previousinspectionitemresponse +
               (more.empty() ? "" : "," + more) + "}";
    }
    // Comparison type and unit are fixed to rows that exist, so a refusal of such a body comes
    // from the spec or from the members in `more`.
    static std::string specItemBody(std::int64_t spec, const std::string& more) {
        return R"({"inspectionitemspec":)" + ref(spec) + R"(,"comparisontype":{"id":1},"unit":)" + ref(unit()) +
               (more.empty() ? "" : "," + more) + "}";
    }

    // A work order to hang segments on; how it is made is not what these tests are about.
    static std::int64_t workOrder(const std::string& number) {
        // The row goes in by a direct statement with its number as the one column set. RETURNING
        // hands the new id back as text, and stoll makes it a number for the bodies that follow.
        return std::stoll(sqlValue("INSERT INTO \"workOrder\" (number) VALUES ($1) RETURNING id", {number}));
    }

    // Lookup rows the checklists share, made once per suite.
    static std::int64_t lookupCategory() {
        // The static local runs create on the first call and keeps the id for the later ones, so
        // the checklists of different tests name the same category. removeChecklist leaves the row
        // in place. A test must not succeed in deleting it, or the kept id would name a missing
        // row from then on.
        static std::int64_t id = create("categories", R"({"name":"Hydraulics"})");
        return id;
    }
    static std::int64_t responseType() {
        // The name "Worn" is checked when a deleted response comes back with its type loaded, and
        // repair type 2 is the one whose response types the lookup test reads. A change to either
        // value has to be made there too.
        static std::int64_t id = create("responsetypes", R"({"name":"Worn","repairtype":{"id":2}})");
        return id;
    }
    static std::int64_t noteType() {
        // Notes need a type as a parent, so the tests that write notes share this row in the same
        // way.
        static std::int64_t id = create("notetypes", R"({"name":"Finding"})");
        return id;
    }
    static std::int64_t unit() {
        // Shared like the rows above. Answers that load a spec item as a parent show this unit as
        // an id, while a spec item read by itself carries it whole.
        static std::int64_t id = create("units", R"({"name":"psi","datatype":{"id":3}})");
        return id;
    }

    // The number of rows of each table of the chain, to show that refused requests store nothing.
    static std::string rowCounts() {
        // Builds one line such as "inspectionType:1 inspectionLevel:1 ...", so a single string
        // comparison before and after covers the ten tables and a mismatch shows which count
        // moved. Counts don't notice a row that was changed in place; a test of a refused update
        // has to look at the row itself.
        std::string out;
        for (auto table : {"inspectionType", "inspectionLevel", "inspection", "inspectionCategory", "inspectionItem",
                           "inspectionItemResponse", "inspectionItemSpec", "inspectionItemSpecItem",
                           "inspectionItemSpecItemTest", "inspectionItemSpecItemValue"})
            out += std::string(table) + ":" + sqlValue("SELECT count(*) FROM \"" + std::string(table) + "\"") + " ";
        return out;
    }

    // The helper returns a value, so it cannot use a fatal ASSERT, which GoogleTest allows only in
    // functions returning void. It records the failure together with the body and hands back an
    // empty array; the caller then fails on its own lookup or size check.
    static json::array list(const std::string& path) {
        auto r = get(path);
        EXPECT_EQ(r.status, 200u) << path << ": " << r.body;
        if (r.status != 200) return {};
        return r.json().as_array();
    }
    // Works like list() for a single row, with a JSON null as the result when the status is not
    // 200. The recorded failure names the path and id, which explains any failure that follows
    // from the null.
    static json::value read(const std::string& path, std::int64_t id) {
        auto r = readId(path, id);
        EXPECT_EQ(r.status, 200u) << path << " " << id << ": " << r.body;
        if (r.status != 200) return nullptr;
        return r.json();
    }
};

// ---- migration places and schema ------------------------------------------------------------------------

TEST(InspectionsMigrationList, EveryStepStandsAtItsPlace) {
    // The order carries a dependency. The item's table is made at 91 and the response's at 92,
    // while a response names an item and an item may name a previous response. The link from item
    // to response can therefore become a foreign key only after 92, and it comes with the item's
    // later steps at 93 and 94.
    expectMigrationPlaces({
        {84, "App.mdlInspectionType.Create"},
        {85, "App.mdlInspectionLevel.Create"},
        {89, "App.mdlInspection.Create"},
        {90, "App.mdlInspectionCategory.Create"},
        {91, "App.mdlInspectionItem.Create"},
        {92, "App.mdlInspectionItemResponse.Create"},
        {93, "App.mdlInspectionItem.Mod1"},
        {94, "App.mdlInspectionItem.Mod2"},
        {95, "App.mdlInspectionItemSpec.Create"},
        {96, "App.mdlInspectionItemSpecItem.Create"},
        {97, "App.mdlInspectionItemSpecItemTest.Create"},
        {98, "App.mdlInspectionItemSpecItemValue.Create"},
        {119, "App.mdlInspection.Mod1"},
    });
    // The tables that the foreign keys name stand before the steps that make the keys.
    auto names = migrationNames();
    auto at = [&](const std::string& n) { return indexOf(names, n); };
    // One comparison with the inspection's step is enough. The steps whose tables name these
    // lookups stand at 90 and later, all behind the inspection's place at 89, so a lookup made
    // before 89 is there for each of them.
    for (auto lookup : {"App.mdlCategory.Create", "App.mdlInputType.Create", "App.mdlSMSCCode.Create",
                        "App.mdlResponseType.Create", "App.mdlComparisonType.Create", "App.mdlUnit.Create",
                        "App.mdlValueType.Create"})
        EXPECT_LT(at(lookup), at("App.mdlInspection.Create")) << lookup;
}

// Shapes are compared as text, name and type in table order, so a moved column fails as surely as
// a missing one. kCommonColumns is appended without a separator because it brings its own leading
// space, and columns added by later steps follow it, since an added column goes to the end of the
// table. The average is a double precision column although the API treats it as a 32-bit number.
TEST_F(InspectionsTest, TablesHaveExactlyTheirColumnsInOrder) {
    expectTableShapes(svc().sql(), {
        {"inspectionType", "id:bigint name:text description:text isActive:boolean" + kCommonColumns},
        {"inspectionLevel",
         "id:bigint name:text description:text isActive:boolean inspectionTypeId:bigint" + kCommonColumns},
        // "description" went with Mod1, whose columns stand at the end.
        {"inspection", "id:bigint name:text workOrderSegmentId:bigint inspectionLevelId:bigint" + kCommonColumns +
                           " segment:text interval:text"},
        {"inspectionCategory", "id:bigint inspectionId:bigint categoryId:bigint summary:text" + kCommonColumns},
        {"inspectionItem", "id:bigint inspectionCategoryId:bigint inputTypeId:bigint name:text description:text "
                           "sortOrder:bigint previousInspectionItemId:bigint" +
                               kCommonColumns + " previousInspectionItemResponseId:bigint smscCodeId:bigint"},
        {"inspectionItemResponse", "id:bigint inspectionItemId:bigint responseTypeId:bigint name:text "
                                   "sortOrder:bigint isSelected:boolean" +
                                       kCommonColumns},
        {"inspectionItemSpec", "id:bigint name:text numberOfTests:bigint inspectionItemId:bigint" + kCommonColumns},
        {"inspectionItemSpecItem", "id:bigint inspectionItemSpecId:bigint comparisonTypeId:bigint unitId:bigint "
                                   "name:text average:double precision qualifier:text result:text sortOrder:bigint" +
                                       kCommonColumns},
        {"inspectionItemSpecItemTest",
         "id:bigint inspectionItemSpecItemId:bigint number:bigint value:text" + kCommonColumns},
        {"inspectionItemSpecItemValue",
         "id:bigint inspectionItemSpecItemId:bigint valueTypeId:bigint value:text" + kCommonColumns},
    });
}

// The empty entry for the inspection level is a check in its own right: it pins down that the type
// link has no key. The test of a level with a missing type depends on that, because with a key its
// stray row would be refused. The item's list has a key to its own table, which is what allows an
// item to name itself.
TEST_F(InspectionsTest, EveryLinkButTheLevelsTypeHasAForeignKey) {
    expectForeignKeys(svc().sql(), {
        {"inspectionType", {}},
        {"inspectionLevel", {}},
        {"inspection", {"workOrderSegmentId->workOrderSegment.id", "inspectionLevelId->inspectionLevel.id"}},
        {"inspectionCategory", {"inspectionId->inspection.id", "categoryId->category.id"}},
        {"inspectionItem",
         {"inspectionCategoryId->inspectionCategory.id", "inputTypeId->inputType.id",
          "previousInspectionItemId->inspectionItem.id",
          "previousInspectionItemResponseId->inspectionItemResponse.id", "smscCodeId->smscCode.id"}},
        {"inspectionItemResponse", {"inspectionItemId->inspectionItem.id", "responseTypeId->responseType.id"}},
        {"inspectionItemSpec", {"inspectionItemId->inspectionItem.id"}},
        {"inspectionItemSpecItem",
         {"inspectionItemSpecId->inspectionItemSpec.id", "comparisonTypeId->comparisonType.id", "unitId->unit.id"}},
        {"inspectionItemSpecItemTest", {"inspectionItemSpecItemId->inspectionItemSpecItem.id"}},
        {"inspectionItemSpecItemValue",
         {"inspectionItemSpecItemId->inspectionItemSpecItem.id", "valueTypeId->valueType.id"}},
    });
}

// The later steps go back to the first shapes and come again.
TEST_F(InspectionsTest, LaterStepsRevertAndApplyAgain) {
    // The steps run on the same database that the other tests use, so each revert is followed by
    // its step again and the tables end in their full shape. Values in a dropped column do not
    // come back, which makes this a test to run without rows of its own.
    auto& sql = svc().sql();
    const std::string inspection =
        "id:bigint name:text workOrderSegmentId:bigint inspectionLevelId:bigint" + kCommonColumns;
    // Reverting takes away the two added columns and brings "description" back. The column now
    // stands behind the common ones, because a column added to an existing table goes to its end.
    runStatements(sql, mdlInspection::Mod1().revert());
    EXPECT_EQ(columnsOf(sql, "inspection"), inspection + " description:text");
    runStatements(sql, mdlInspection::Mod1().prepare());
    EXPECT_EQ(columnsOf(sql, "inspection"), inspection + " segment:text interval:text");

    const std::string item = "id:bigint inspectionCategoryId:bigint inputTypeId:bigint name:text description:text "
                             "sortOrder:bigint previousInspectionItemId:bigint" +
                             kCommonColumns;
    // The newest step is undone first, and below they are applied oldest first. That order puts
    // the response link before the SMSC code link again, as the expected column string demands.
    runStatements(sql, mdlInspectionItem::Mod2().revert());
    runStatements(sql, mdlInspectionItem::Mod1().revert());
    EXPECT_EQ(columnsOf(sql, "inspectionItem"), item);
    // Of the item's five keys three are left: category, input type and previous item. The keys on
    // the two later columns must be gone along with the columns.
    EXPECT_EQ(foreignKeysOf(sql, "inspectionItem"),
              (ForeignKeys{"inspectionCategoryId->inspectionCategory.id", "inputTypeId->inputType.id",
                           "previousInspectionItemId->inspectionItem.id"}));
    runStatements(sql, mdlInspectionItem::Mod1().prepare());
    runStatements(sql, mdlInspectionItem::Mod2().prepare());
    EXPECT_EQ(columnsOf(sql, "inspectionItem"),
              item + " previousInspectionItemResponseId:bigint smscCodeId:bigint");
    // Three keys from the table's first shape and two from the later steps make five. A step that
    // added its column again without the key would pass the column check above and fail here.
    EXPECT_EQ(foreignKeysOf(sql, "inspectionItem").size(), 5u);
}

// ---- the shared shape ------------------------------------------------------------------------------------

TEST_F(InspectionsTest, EveryCollectionAnswersWithItsEntityWord) {
    // The path is lower case and plural, the entity word is singular and in mixed case. The word
    // is what clients see in messages, for example "There was a conflict deleting
    // InspectionItemSpecItem.", so the pairs are written out and not derived from each other.
    const std::vector<std::pair<std::string, std::string>> collections = {
        {"inspectiontypes", "InspectionType"},
        {"inspectionlevels", "InspectionLevel"},
        {"inspections", "Inspection"},
        {"inspectioncategories", "InspectionCategory"},
        {"inspectionitems", "InspectionItem"},
        {"inspectionitemresponses", "InspectionItemResponse"},
        {"inspectionitemspecs", "InspectionItemSpec"},
        {"inspectionitemspecitems", "InspectionItemSpecItem"},
        {"inspectionitemspecitemtests", "InspectionItemSpecItemTest"},
        {"inspectionitemspecitemvalues", "InspectionItemSpecItemValue"},
    };
    for (auto& [path, entity] : collections) {
        // The shared check runs ten times from the same place; the trace adds the path to a
        // failure, so it is clear which collection broke.
        SCOPED_TRACE(path);
        expectCollectionMessages(path, entity);
    }
}

// Each table's answers carry its members in declaration order, its loads whole and one level deep, and
// the create answer its parents as ids and no lists.
TEST_F(InspectionsTest, RecordsCarryTheirMembersAndLoadsInOrder) {
    // The checklist gives each list in the answers exactly one row, which the loop below requires.
    // Members that this checklist leaves empty, such as a level's templates or an item's previous
    // item, appear in the member strings but not among the loads to be checked.
    auto c = checklist("Members");
    auto note = create("notes", R"({"type":)" + ref(noteType()) + R"(,"workorder":{},"inspection":)" +
                                    ref(c.inspection) + R"(,"item":)" + ref(c.item) + "}");
    // One table's expectation: its path, the row to look for, the members of the full answer and
    // the shape of each loaded member. A member that is missing from `loaded` is checked for its
    // place in the order, not for its content.
    struct Case {
        std::string path;
        std::int64_t id;
        std::string members;                              // list and read, in order
        std::map<std::string, std::string> loaded;        // loaded member -> its members, in order
    };
    // These strings are the bare shapes, with parents but without lists. They are used wherever a
    // row appears inside another one. The full answer of a type has "inspectionlevels" before the
    // common members, while the type loaded into a level has not.
    const std::string typeMembers = "id name description isactive" + kCommonMembers;
    const std::string levelMembers = "id name description isactive inspectiontype" + kCommonMembers;
    const std::string inspectionMembers = "id segment level name seg interval" + kCommonMembers;
    const std::string categoryMembers = "id inspection category summary" + kCommonMembers;
    const std::string itemMembers = "id category inputtype smsccode name description sortorder previousinspectionitem "
                                    "previousinspectionitemresponse" +
                                    kCommonMembers;
    const std::string noteMembers = "id type text filepath workorder inspection item" + kCommonMembers;
    const std::string responseMembers = "id inspectionitem responsetype name sortorder isselected" + kCommonMembers;
    const std::string specMembers = "id inspectionitem name numberoftests" + kCommonMembers;
    const std::string specItemMembers =
        "id inspectionitemspec comparisontype unit name average qualifier result sortorder" + kCommonMembers;
    // Where a full answer has lists, its member string is written out with them. The response has
    // none, so its bare shape serves for its own answer as well. Three tables show the item with
    // the same itemMembers, and a new item member must therefore be added both there and in the
    // item's full string.
    const std::vector<Case> cases = {
        {"inspectiontypes", c.type, "id name description isactive inspectionlevels" + kCommonMembers,
         {{"inspectionlevels", levelMembers}}},
        {"inspectionlevels", c.level,
         "id name description isactive inspectiontype inspections templates" + kCommonMembers,
         {{"inspectiontype", typeMembers}, {"inspections", inspectionMembers}}},
        {"inspections", c.inspection, "id segment level name seg interval categories notes" + kCommonMembers,
         {{"segment", "id workorder segment" + kCommonMembers},
          {"level", levelMembers},
          {"categories", categoryMembers},
          {"notes", noteMembers}}},
        {"inspectioncategories", c.category, "id inspection category summary inspectionitems" + kCommonMembers,
         {{"inspection", inspectionMembers},
          {"category", "id name description isactive" + kCommonMembers},
          {"inspectionitems", itemMembers}}},
        {"inspectionitems", c.item,
         "id category inputtype smsccode name description sortorder previousinspectionitem "
         "previousinspectionitemresponse responses specs notes" +
             kCommonMembers,
         {{"category", categoryMembers},
          {"inputtype", "id name description" + kCommonMembers},
          {"responses", responseMembers},
          {"specs", specMembers},
          {"notes", noteMembers}}},
        {"inspectionitemresponses", c.response, responseMembers,
         {{"inspectionitem", itemMembers}, {"responsetype", "id name color isactive repairtype" + kCommonMembers}}},
        {"inspectionitemspecs", c.spec, "id inspectionitem name numberoftests items" + kCommonMembers,
         {{"items", specItemMembers}, {"inspectionitem", itemMembers}}},
        {"inspectionitemspecitems", c.specItem,
         "id inspectionitemspec comparisontype unit name average qualifier result sortorder tests values" +
             kCommonMembers,
         {{"inspectionitemspec", specMembers},
          {"comparisontype", "id name description" + kCommonMembers},
          {"unit", "id name description isactive datatype" + kCommonMembers},
          {"tests", "id specitem number value" + kCommonMembers},
          {"values", "id specitem valuetype value" + kCommonMembers}}},
        {"inspectionitemspecitemtests", c.test, "id specitem number value" + kCommonMembers,
         {{"specitem", specItemMembers}}},
        {"inspectionitemspecitemvalues", c.value, "id specitem valuetype value" + kCommonMembers,
         {{"specitem", specItemMembers}, {"valuetype", "id name description" + kCommonMembers}}},
    };
    // Each row is found in its collection's list first and then read by id. The two answers must
    // be equal as whole values, so list and single read cannot drift apart in what they load.
    for (auto& k : cases) {
        SCOPED_TRACE(k.path);
        auto all = list(k.path);
        auto* inList = findId(all, k.id);
        // The pointer leads into `all`, which has to stay alive while the row is examined. The
        // fatal check comes before the first use, since a row that is not in the list would leave
        // nothing to look at.
        ASSERT_NE(inList, nullptr);
        EXPECT_EQ(memberList(*inList), k.members);
        EXPECT_EQ(read(k.path, k.id), json::value(*inList));
        for (auto& [member, inner] : k.loaded) {
            SCOPED_TRACE(member);
            // Child lists come as arrays and parents as objects, and the same map holds both. An
            // array must have exactly one element before its shape is compared; an empty list
            // would otherwise say nothing about the shape.
            const json::value& v = inList->at(member);
            if (v.is_array()) {
                ASSERT_EQ(v.as_array().size(), 1u);
                EXPECT_EQ(memberList(v.as_array()[0]), inner);
            } else {
                EXPECT_EQ(memberList(v), inner);
            }
        }
    }
    // A lookup loaded with a value is written whole.
    auto value = read("inspectionitemspecitemvalues", c.value);
    // Two levels are told apart here. The value's own parent, the value type, comes with its name,
    // while the unit of the loaded spec item is one level further down and stays an id.
    EXPECT_EQ(value.at("valuetype").at("name"), json::value("Base"));
    EXPECT_EQ(value.at("specitem").at("unit"), idOnly(unit()));

    // Members for lists in a body are ignored, and the create answer has none.
    auto r = post("inspectionitemspecs", R"({"inspectionitem":)" + ref(c.item) + R"(,"items":[{"id":)" +
                                             str(c.specItem) + "}]}");
    // The body tries to hand over a spec item that already belongs to the checklist's spec. The
    // request must succeed, so the list is passed over and not refused.
    ASSERT_EQ(r.status, 201u) << r.body;
    EXPECT_EQ(memberList(r.json()), specMembers);
    EXPECT_EQ(r.json().at("inspectionitem"), idOnly(c.item));
    // The spec item still names its old spec, which proves that the list in the body moved
    // nothing. The answer alone could not show that, as it carries no lists.
    EXPECT_EQ(sqlValue("SELECT \"inspectionItemSpecId\" FROM \"inspectionItemSpecItem\" WHERE id = $1", c.specItem),
              str(c.spec));
    // The extra spec and the note both name the item by foreign keys, so they must go before
    // removeChecklist reaches it.
    EXPECT_EQ(deleteId("inspectionitemspecs", r.json().at("id").as_int64()).status, 200u);
    EXPECT_EQ(deleteId("notes", note).status, 200u);
    removeChecklist(c);
}

// ---- the chain -------------------------------------------------------------------------------------------

TEST_F(InspectionsTest, RowsThatOthersNameCannotBeDeleted) {
    auto c = checklist("Held");
    // Each of these rows has a child in the checklist that names it through a foreign key. The
    // type is left out because its levels hold no key on it, tests and values because nothing
    // hangs below them, and the response because it is free until an item names it, which the
    // second half of the test sets up.
    const std::vector<std::tuple<std::string, std::string, std::int64_t>> held = {
        {"workordersegments", "WorkOrderSegment", c.segment},
        {"inspectionlevels", "InspectionLevel", c.level},
        {"inspections", "Inspection", c.inspection},
        {"inspectioncategories", "InspectionCategory", c.category},
        {"inspectionitems", "InspectionItem", c.item},
        {"inspectionitemspecs", "InspectionItemSpec", c.spec},
        {"inspectionitemspecitems", "InspectionItemSpecItem", c.specItem},
    };
    for (auto& [path, entity, id] : held) {
        SCOPED_TRACE(path);
        expectError(deleteId(path, id), 409,
                    "There was a conflict deleting " + entity + ".  Make sure it has not children.");
        // A refused delete must leave the row in place and still loadable, so the status of a read
        // is checked after each refusal.
        EXPECT_EQ(readId(path, id).status, 200u);
    }
    // A response that an item names as its previous response is held too, until the item names another.
    auto peer = create("inspectionitems", itemBody(c.category, R"("name":"Peer")"));
    // The second response exists so that the link can be moved. An update that sends the previous
    // response as {} keeps the stored link, so the first response is released by naming another
    // one. It hangs on its own item, away from the item that will point at it.
    auto peerResponse = create("inspectionitemresponses",
                               R"({"inspectionitem":)" + ref(peer) + R"(,"responsetype":)" + ref(responseType()) + "}");
    // The "id" makes this an update of the checklist's item. The two other optional links go out
    // as {} and stay as they are stored.
    auto pointAt = [&](std::int64_t response) {
        return post("inspectionitems", itemBody(c.category, R"("id":)" + str(c.item) + R"(,"name":"Held")",
                                                {.previousinspectionitemresponse = ref(response)}));
    };
    // Item and response now name each other: the response has the item as its parent, the item has
    // the response as its previous one. The second link is what holds the response.
    ASSERT_EQ(pointAt(c.response).status, 202u);
    expectError(deleteId("inspectionitemresponses", c.response), 409,
                "There was a conflict deleting InspectionItemResponse.  Make sure it has not children.");
    // With the link moved the first response can go, and the same rule then protects the second,
    // as the last check of this block shows. The answer to the delete carries the removed row with
    // its item and response type loaded.
    ASSERT_EQ(pointAt(peerResponse).status, 202u);
    auto gone = deleteId("inspectionitemresponses", c.response);
    ASSERT_EQ(gone.status, 200u) << gone.body;
    EXPECT_EQ(gone.json().at("inspectionitem").at("name"), json::value("Held"));
    EXPECT_EQ(gone.json().at("responsetype").at("name"), json::value("Worn"));
    expectError(deleteId("inspectionitemresponses", peerResponse), 409,
                "There was a conflict deleting InspectionItemResponse.  Make sure it has not children.");

    // removeChecklist does not fit here, because c.response is already gone and its delete would
    // fail. The order also differs: c.item names peerResponse and must leave before it, and
    // peerResponse in turn names peer as its parent.
    for (auto& [path, id] : std::vector<std::pair<std::string, std::int64_t>>{
             {"inspectionitemspecitemvalues", c.value}, {"inspectionitemspecitemtests", c.test},
             {"inspectionitemspecitems", c.specItem}, {"inspectionitemspecs", c.spec},
             {"inspectionitems", c.item}, {"inspectionitemresponses", peerResponse}, {"inspectionitems", peer},
             {"inspectioncategories", c.category}, {"inspections", c.inspection},
             {"inspectionlevels", c.level}, {"inspectiontypes", c.type}, {"workordersegments", c.segment},
             {"workorders", c.workOrder}})
        EXPECT_EQ(deleteId(path, id).status, 200u) << path;
}

// These bodies are well formed, so they pass the format check and fail on a foreign key. That is
// the difference between the 409 here and the 406 in the next test. Levels have no case, since
// their type link is not checked by a key.
TEST_F(InspectionsTest, LinksToMissingRowsAreRefused) {
    auto c = checklist("Refused");
    // An id that no row has. Every case uses it for a single link and real ids for the others, so
    // the refusal can be put down to that one link.
    const std::int64_t none = 987654321;
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"inspections", "Inspection", inspectionBody(none, c.level, "")},
        {"inspections", "Inspection", inspectionBody(c.segment, none, "")},
        {"inspectioncategories", "InspectionCategory",
         R"({"inspection":)" + ref(none) + R"(,"category":)" + ref(lookupCategory()) + "}"},
        {"inspectioncategories", "InspectionCategory",
         R"({"inspection":)" + ref(c.inspection) + R"(,"category":)" + ref(none) + "}"},
        {"inspectionitems", "InspectionItem", itemBody(none, "")},
        {"inspectionitems", "InspectionItem", itemBody(c.category, "", {.smsccode = ref(none)})},
        {"inspectionitems", "InspectionItem", itemBody(c.category, "", {.previousinspectionitem = ref(none)})},
        {"inspectionitems", "InspectionItem", itemBody(c.category, "", {.previousinspectionitemresponse = ref(none)})},
        {"inspectionitems", "InspectionItem",
         R"({"category":)" + ref(c.category) + R"(,"inputtype":)" + ref(none) +
             R"(,"smsccode":{},"previousinspectionitem":{},"previousinspectionitemresponse":{}})"},
        {"inspectionitemresponses", "InspectionItemResponse",
         R"({"inspectionitem":)" + ref(c.item) + R"(,"responsetype":)" + ref(none) + "}"},
        {"inspectionitemspecs", "InspectionItemSpec", R"({"inspectionitem":)" + ref(none) + "}"},
        {"inspectionitemspecitems", "InspectionItemSpecItem",
         R"({"inspectionitemspec":)" + ref(c.spec) + R"(,"comparisontype":)" + ref(none) + R"(,"unit":)" +
             ref(unit()) + "}"},
        {"inspectionitemspecitemtests", "InspectionItemSpecItemTest", R"({"specitem":)" + ref(none) + "}"},
        {"inspectionitemspecitemvalues", "InspectionItemSpecItemValue",
         R"({"specitem":)" + ref(c.specItem) + R"(,"valuetype":)" + ref(none) + "}"},
    };
    // Taken after the checklist is made, so its rows are part of the count and any row that a
    // refused request leaves behind shows up as a difference.
    const std::string before = rowCounts();
    for (auto& [path, entity, body] : cases) {
        SCOPED_TRACE(body);
        expectError(post(path, body), 409, "Something conflicts in the database. " + entity + " cannot be saved.");
    }
    // An update that would move a row to a missing parent keeps the row as it was.
    expectError(post("inspectionitemspecitemtests",
                     R"({"id":)" + str(c.test) + R"(,"specitem":)" + ref(none) + R"(,"number":9})"),
                409, "Something conflicts in the database. InspectionItemSpecItemTest cannot be saved.");
    // The refused update also carried the number 9. Parent and number are read together as one
    // text, for example "12:1" for spec item 12, so the check fails if either of them was written
    // without the other.
    EXPECT_EQ(sqlValue("SELECT \"inspectionItemSpecItemId\" || ':' || number FROM \"inspectionItemSpecItemTest\" "
                       "WHERE id = $1",
                       c.test),
              str(c.specItem) + ":1");
    EXPECT_EQ(rowCounts(), before);
    removeChecklist(c);
}

// Format errors are answered with 406 before anything is stored. The cases fall into two groups: a
// parent that is absent, is no object or has no usable id, and a plain member of the wrong JSON
// type. Both get the same message with the entity's word.
TEST_F(InspectionsTest, BodiesMustCarryEveryParentAsAnObject) {
    auto c = checklist("Bodies");
    // The three fragments are members without braces, so a case can join them and leave out
    // precisely one part. An id of null or an empty object is refused for a required parent; for
    // an optional one the empty object in `optional` is the proper way to leave it unset.
    const std::string cat = R"("category":)" + ref(c.category);
    const std::string input = R"("inputtype":{"id":2})";
    const std::string optional = R"("smsccode":{},"previousinspectionitem":{},"previousinspectionitemresponse":{})";
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"inspectionlevels", "InspectionLevel", R"({"name":"x"})"},
        {"inspectionlevels", "InspectionLevel", R"({"inspectiontype":{"id":null}})"},
        {"inspections", "Inspection", R"({"level":)" + ref(c.level) + "}"},
        {"inspections", "Inspection", R"({"segment":)" + ref(c.segment) + "}"},
        // The text "seg" does not stand in for the parent "segment".
        {"inspections", "Inspection", R"({"segment":"A","seg":"A","level":)" + ref(c.level) + "}"},
        {"inspections", "Inspection", inspectionBody(c.segment, c.level, R"("interval":5)")},
        {"inspectioncategories", "InspectionCategory", R"({"inspection":)" + ref(c.inspection) + "}"},
        // Every one of the item's five parents must be there, the optional ones at least as objects.
        {"inspectionitems", "InspectionItem", "{" + input + "," + optional + "}"},
        {"inspectionitems", "InspectionItem", "{" + cat + "," + optional + "}"},
        {"inspectionitems", "InspectionItem",
         "{" + cat + "," + input + R"(,"previousinspectionitem":{},"previousinspectionitemresponse":{}})"},
        {"inspectionitems", "InspectionItem",
         "{" + cat + "," + input + R"(,"smsccode":{},"previousinspectionitem":{}})"},
        {"inspectionitems", "InspectionItem", itemBody(c.category, "", {.smsccode = "null"})},
        {"inspectionitems", "InspectionItem", itemBody(c.category, "", {.previousinspectionitem = "7"})},
        {"inspectionitems", "InspectionItem",
         itemBody(c.category, "", {.previousinspectionitemresponse = R"({"id":"1"})"})},
        {"inspectionitems", "InspectionItem", R"({"category":{},)" + input + "," + optional + "}"},
        {"inspectionitemresponses", "InspectionItemResponse", R"({"inspectionitem":)" + ref(c.item) + "}"},
        {"inspectionitemresponses", "InspectionItemResponse",
         R"({"inspectionitem":)" + ref(c.item) + R"(,"responsetype":)" + ref(responseType()) +
             R"(,"isselected":"yes"})"},
        {"inspectionitemspecs", "InspectionItemSpec",
         R"({"inspectionitem":)" + ref(c.item) + R"(,"numberoftests":2.5})"},
        {"inspectionitemspecitems", "InspectionItemSpecItem",
         R"({"inspectionitemspec":)" + ref(c.spec) + R"(,"comparisontype":{"id":1}})"},
        {"inspectionitemspecitems", "InspectionItemSpecItem", specItemBody(c.spec, R"("average":"1.5")")},
        // Readings and reference values are text, a test's number a whole number.
        {"inspectionitemspecitemtests", "InspectionItemSpecItemTest",
         R"({"specitem":)" + ref(c.specItem) + R"(,"value":12.5})"},
        {"inspectionitemspecitemtests", "InspectionItemSpecItemTest",
         R"({"specitem":)" + ref(c.specItem) + R"(,"number":1.5})"},
        {"inspectionitemspecitemtests", "InspectionItemSpecItemTest",
         R"({"specitem":)" + ref(c.specItem) + R"(,"number":"1"})"},
        {"inspectionitemspecitemvalues", "InspectionItemSpecItemValue",
         R"({"specitem":)" + ref(c.specItem) + R"(,"valuetype":{"id":1},"value":100})"},
        {"inspectionitemspecitemvalues", "InspectionItemSpecItemValue", R"({"specitem":)" + ref(c.specItem) + "}"},
    };
    const std::string before = rowCounts();
    for (auto& [path, entity, body] : cases) {
        SCOPED_TRACE(body);
        // The message doesn't say which member was wrong, so the trace with the body is what
        // identifies a failing case.
        expectError(post(path, body), 406, entity + " json not formatted correctly or is missing parents.");
    }
    EXPECT_EQ(rowCounts(), before);

    // Text stays text, digits and all; a test's number is free.
    auto t = post("inspectionitemspecitemtests",
                  R"({"specitem":)" + ref(c.specItem) + R"(,"number":1,"value":"012.50"})");
    // The reading "012.50" has a leading and a trailing zero that would be lost if it passed
    // through a number and came back as 12.5. Both the answer and the stored column must show it
    // unchanged.
    ASSERT_EQ(t.status, 201u) << t.body;
    EXPECT_EQ(t.json().at("value"), json::value("012.50"));
    EXPECT_EQ(t.json().at("number"), json::value(1));
    EXPECT_EQ(sqlValue("SELECT value FROM \"inspectionItemSpecItemTest\" WHERE id = $1", t.json().at("id").as_int64()),
              "012.50");
    // The checklist's own test already has the number 1, so two tests with the same number now
    // stand under one spec item: the number is not required to be unique.
    EXPECT_EQ(read("inspectionitemspecitems", c.specItem).at("tests").as_array().size(), 2u);
    // The extra test names the spec item through a foreign key and has to go before the checklist
    // is taken apart.
    EXPECT_EQ(deleteId("inspectionitemspecitemtests", t.json().at("id").as_int64()).status, 200u);
    removeChecklist(c);
}

// ---- levels and types ------------------------------------------------------------------------------------

TEST_F(InspectionsTest, LevelWithAMissingTypeIsStoredButCannotBeLoaded) {
    // Two levels are set side by side: "Kept" names a real type and "Stray" a missing one.
    // Comparing them shows how far one broken link reaches.
    auto type = create("inspectiontypes", R"({"name":"Annual","isactive":true})");
    auto kept = create("inspectionlevels", R"({"name":"Kept","inspectiontype":)" + ref(type) + "}");
    // Any integer is taken, since no foreign key checks it.
    auto r = post("inspectionlevels", R"({"name":"Stray","inspectiontype":{"id":987654321}})");
    // The create answer gives the parent back as the id that was sent, without loading it, which
    // is why a create can succeed for a row that no read can deliver.
    ASSERT_EQ(r.status, 201u) << r.body;
    auto stray = r.json().at("id").as_int64();
    EXPECT_EQ(r.json().at("inspectiontype"), idOnly(987654321));
    // One level that cannot be loaded makes the whole list fail, though the sound level can still
    // be read by its own id. A level left over from another test with a missing type would
    // therefore disturb this one as well.
    expectListFails("inspectionlevels");
    expectUnreadable("inspectionlevels", "InspectionLevel", stray);
    EXPECT_EQ(read("inspectionlevels", kept).at("inspectiontype").at("name"), json::value("Annual"));

    // An update does not need to load the row; pointing it at an existing type mends it.
    auto u =
        post("inspectionlevels", R"({"id":)" + str(stray) + R"(,"name":"Stray","inspectiontype":)" + ref(type) + "}");
    // After the update both levels name the existing type. The list answers again, and the type
    // shows two levels, each with the type as an id and not loaded a second time.
    ASSERT_EQ(u.status, 202u) << u.body;
    auto all = list("inspectionlevels");
    EXPECT_NE(findId(all, stray), nullptr);
    EXPECT_NE(findId(all, kept), nullptr);
    auto levels = read("inspectiontypes", type).at("inspectionlevels").as_array();
    ASSERT_EQ(levels.size(), 2u);
    for (auto& l : levels) EXPECT_EQ(l.at("inspectiontype"), idOnly(type));

    // A type that levels name can be deleted; its levels then break the same way.
    auto gone = deleteId("inspectiontypes", type);
    ASSERT_EQ(gone.status, 200u) << gone.body;
    EXPECT_EQ(gone.json().at("inspectionlevels").as_array().size(), 2u);
    EXPECT_EQ(sqlValue("SELECT count(*) FROM \"inspectionLevel\" WHERE \"inspectionTypeId\" = $1", type), "2");
    expectListFails("inspectionlevels");
    expectUnreadable("inspectionlevels", "InspectionLevel", kept);
    // Both levels must go before the test ends, because the list of levels fails as long as one of
    // them names a missing type. They are removed by a statement, and the list answering 200 shows
    // that it has recovered.
    svc().sql().query("DELETE FROM \"inspectionLevel\" WHERE id IN ($1, $2)", {str(kept), str(stray)});
    EXPECT_EQ(get("inspectionlevels").status, 200u);

    // A type made from an empty body has nothing but its id and timestamps.
    auto empty = post("inspectiontypes", "{}");
    // An inspection type has no parents, so an empty object is a complete body. Members that were
    // not sent come back as null and are not left out of the answer.
    ASSERT_EQ(empty.status, 201u) << empty.body;
    for (auto m : {"name", "description", "isactive", "createuserid", "updateuserid"})
        EXPECT_EQ(empty.json().at(m), json::value(nullptr)) << m;
    EXPECT_TRUE(empty.json().at("createdate").is_string());
    // A type without levels has an empty array, not null, so a client can walk through the list
    // without a special case.
    EXPECT_EQ(read("inspectiontypes", empty.json().at("id").as_int64()).at("inspectionlevels"), json::array());
    EXPECT_EQ(deleteId("inspectiontypes", empty.json().at("id").as_int64()).status, 200u);
}

TEST_F(InspectionsTest, TemplatesNameALevelAndTheLevelListsThem) {
    // The level is made without a checklist, so the templates are the one thing that can hold it
    // when its delete is tried below.
    auto type = create("inspectiontypes", R"({"name":"Templates"})");
    auto level = create("inspectionlevels", R"({"name":"PM2","inspectiontype":)" + ref(type) + "}");
    // The template's other parents, given as objects but unset. Both templates and the refused one
    // use the same text, so the level is the part in which they differ.
    const std::string unset = R"("product":{},"make":{},"model":{},"customer":{},"equipment":{})";
    auto named = create("templates", R"({"name":"Named","level":)" + ref(level) + "," + unset + "}");
    auto bare = create("templates", R"({"name":"Bare","level":{},)" + unset + "}");

    // The level comes first among the template's loads, whole and without its own lists.
    auto t = read("templates", named);
    // The first nine characters are "id", a space, "level" and another space, so this pins the
    // level to the place directly after the id without listing the template's other members.
    EXPECT_EQ(memberList(t).substr(0, 9), "id level ");
    EXPECT_EQ(memberList(t.at("level")), "id name description isactive inspectiontype" + kCommonMembers);
    EXPECT_EQ(t.at("level").at("inspectiontype"), idOnly(type));
    // An unset level is still present in the answer, as a link without an id.
    EXPECT_EQ(read("templates", bare).at("level"), kNoId);

    // Only the template named after the level is listed; the one with the unset level must not
    // appear. Inside the list the template is bare: its level is an id, and its own list
    // "categories" is missing.
    auto templates = read("inspectionlevels", level).at("templates").as_array();
    ASSERT_EQ(templates.size(), 1u);
    EXPECT_EQ(templates[0].at("id"), json::value(named));
    EXPECT_EQ(templates[0].at("level"), idOnly(level));
    EXPECT_FALSE(templates[0].as_object().contains("categories"));

    // Unlike the level's own link to a type, the template's link to a level is backed by a foreign
    // key. It works in both directions: a named level cannot be deleted, and a level that doesn't
    // exist cannot be named.
    expectError(deleteId("inspectionlevels", level), 409,
                "There was a conflict deleting InspectionLevel.  Make sure it has not children.");
    expectError(post("templates", R"({"level":{"id":987654321},)" + unset + "}"), 409,
                "Something conflicts in the database. Template cannot be saved.");
    // Both templates go before the level, the first because its key holds the level, the second so
    // that no row is left over.
    for (auto id : {named, bare}) EXPECT_EQ(deleteId("templates", id).status, 200u);
    EXPECT_EQ(deleteId("inspectionlevels", level).status, 200u);
    EXPECT_EQ(deleteId("inspectiontypes", type).status, 200u);
}

// ---- inspections -----------------------------------------------------------------------------------------

TEST_F(InspectionsTest, SegTravelsInTheSegmentColumnAndDescriptionIsIgnored) {
    // Two names cross here. The member "segment" is the parent and is stored in
    // workOrderSegmentId, while the member "seg" is a text and is stored in the column called
    // segment. Swapping them in a body or a query is an easy slip.
    auto c = checklist("Seg");
    auto r = post("inspections", inspectionBody(c.segment, c.level, R"("seg":"A","description":"dropped")"));
    ASSERT_EQ(r.status, 201u) << r.body;
    auto id = r.json().at("id").as_int64();
    EXPECT_EQ(r.json().at("segment"), idOnly(c.segment));
    EXPECT_EQ(r.json().at("seg"), json::value("A"));
    EXPECT_EQ(r.json().at("name"), json::value(nullptr));
    EXPECT_EQ(r.json().at("interval"), json::value(nullptr));
    EXPECT_FALSE(r.json().as_object().contains("description"));
    // Reads both columns in one text: for work order segment 4 the row must give "A:4". The check
    // on the table is needed because the answer alone would not show which column holds which
    // value.
    EXPECT_EQ(sqlValue("SELECT segment || ':' || \"workOrderSegmentId\" FROM inspection WHERE id = $1", id),
              "A:" + str(c.segment));
    auto inspection = read("inspections", id);
    // The segment is loaded with the inspection, and its own parent, the work order, stays an id
    // as the second level.
    EXPECT_EQ(inspection.at("segment").at("workorder"), idOnly(c.workOrder));
    EXPECT_EQ(inspection.at("seg"), json::value("A"));

    // An update names both parents again and rewrites every field.
    auto u = post("inspections", inspectionBody(c.segment, c.level, R"("id":)" + str(id) + R"(,"interval":"250h")"));
    ASSERT_EQ(u.status, 202u) << u.body;
    // The update left "seg" out, so the column is now null. The null is tested and turned into
    // text first, because joining a null with || would make the whole result null. The column name
    // interval is quoted because it is also a type name in SQL.
    EXPECT_EQ(sqlValue("SELECT (segment IS NULL)::text || ':' || \"interval\" FROM inspection WHERE id = $1", id),
              "true:250h");
    // An update gets the same format check as a create: although the stored row already has a
    // segment, a body without one is refused.
    expectError(post("inspections", R"({"id":)" + str(id) + R"(,"level":)" + ref(c.level) + "}"), 406,
                "Inspection json not formatted correctly or is missing parents.");

    // In the level's list, a bare inspection.
    auto inLevel = read("inspectionlevels", c.level).at("inspections").as_array();
    // The checklist's inspection and the one made here share the level, hence two. Both must show
    // their parents as ids.
    ASSERT_EQ(inLevel.size(), 2u);
    for (auto& i : inLevel) {
        EXPECT_EQ(memberList(i), "id segment level name seg interval" + kCommonMembers);
        EXPECT_EQ(i.at("level"), idOnly(c.level));
        EXPECT_EQ(i.at("segment"), idOnly(c.segment));
    }
    // This inspection names the level and the segment too, and either delete in removeChecklist
    // would be refused if it were still there.
    EXPECT_EQ(deleteId("inspections", id).status, 200u);
    removeChecklist(c);
}

// ---- work orders, segments and notes ---------------------------------------------------------------------

TEST_F(InspectionsTest, WorkOrdersCarryTheirSegmentsInspections) {
    auto c = checklist("WO-1");
    // A second segment of the same work order, with an inspection of its own, and a segment without any.
    auto second = create("workordersegments", R"({"workorder":)" + ref(c.workOrder) + R"(,"segment":{"id":2}})");
    auto empty = create("workordersegments", R"({"workorder":)" + ref(c.workOrder) + R"(,"segment":{"id":3}})");
    // Three segments now cover the cases that matter: the checklist's with its inspection, the
    // second with a different one, and one without any. If the inspections were handed to the
    // wrong segment, the map built below would show it.
    auto other = create("inspections", inspectionBody(second, c.level, R"("name":"Second")"));

    // The segment's own answers list its inspections second of its four lists.
    auto segment = read("workordersegments", c.segment);
    EXPECT_EQ(memberList(segment), "id workorder segment parts inspections samples consumptions" + kCommonMembers);
    ASSERT_EQ(segment.at("inspections").as_array().size(), 1u);
    auto bare = segment.at("inspections").as_array()[0];
    EXPECT_EQ(memberList(bare), "id segment level name seg interval" + kCommonMembers);
    EXPECT_EQ(bare.at("level"), idOnly(c.level));
    // A segment without inspections still has the member, as an empty array.
    EXPECT_EQ(read("workordersegments", empty).at("inspections"), json::array());

    // The work order's segments carry their inspections and no other list.
    auto check = [&](const json::value& wo) {
        // The same check serves the single read and the page. The references lead into `wo`, which
        // lives until the call is over, even when it is a temporary from read().
        auto& segments = wo.at("segments").as_array();
        ASSERT_EQ(segments.size(), 3u);
        // Maps each segment's id to the id of its inspection, with 0 for none. Comparing whole
        // maps at the end does not depend on the order in which the segments arrive.
        std::map<std::int64_t, std::int64_t> inspectionOf;
        for (auto& sg : segments) {
            EXPECT_EQ(memberList(sg), "id workorder segment inspections" + kCommonMembers);
            auto& list = sg.at("inspections").as_array();
            ASSERT_LE(list.size(), 1u);
            inspectionOf[sg.at("id").as_int64()] = list.empty() ? 0 : list[0].at("id").as_int64();
            for (auto& i : list) {
                EXPECT_EQ(memberList(i), "id segment level name seg interval" + kCommonMembers);
                // The inspection must name the very segment it is listed under, which catches rows
                // that were read together and then sorted into the wrong lists.
                EXPECT_EQ(i.at("segment"), idOnly(sg.at("id").as_int64()));
            }
        }
        EXPECT_EQ(inspectionOf,
                  (std::map<std::int64_t, std::int64_t>{{c.segment, c.inspection}, {second, other}, {empty, 0}}));
    };
    // A single work order and a page of them must give the same nested shape. The large page size
    // is there so that this work order is on the page next to any others in the database.
    check(read("workorders", c.workOrder));
    auto page = get("workorders?per=1000");
    ASSERT_EQ(page.status, 200u) << page.body;
    auto* inPage = findId(page.json().at("items").as_array(), c.workOrder);
    ASSERT_NE(inPage, nullptr);
    check(*inPage);

    expectError(deleteId("workordersegments", second), 409,
                "There was a conflict deleting WorkOrderSegment.  Make sure it has not children.");
    // The inspection goes first, since it is what holds the second segment. The empty segment has
    // nothing below it and can go directly; removeChecklist then finds the work order with a
    // single segment left.
    EXPECT_EQ(deleteId("inspections", other).status, 200u);
    EXPECT_EQ(deleteId("workordersegments", second).status, 200u);
    EXPECT_EQ(deleteId("workordersegments", empty).status, 200u);
    removeChecklist(c);
}

// The page's segments get their inspections from one statement, however many segments and work orders it holds.
TEST(InspectionsQueries, AWorkOrderPageReadsItsSegmentsInspectionsInOneStatement) {
    // A database and a service process of its own keep the log free of statements from other
    // tests, and the debug level can be set here without changing the shared service.
    TestDatabase db("inspq");
    ServiceOptions opts;
    opts.env = {{"LOG_LEVEL", "debug"}};  // statements are logged at debug level
    ServiceProcess s(db, opts);
    // Stands in for the fixture's helper, because requests must go to this process. It returns an
    // id and so cannot stop the test itself; on failure it records the answer and gives -1, which
    // the following requests would carry as a parent.
    auto post = [&](const std::string& path, const std::string& body) {
        auto r = s.request("POST", kApi + path, body, {{"Content-Type", "application/json"}});
        EXPECT_EQ(r.status, 201u) << path << " " << r.body;
        return r.status == 201 ? r.json().at("id").as_int64() : -1;
    };
    auto type = post("inspectiontypes", "{}");
    auto level = post("inspectionlevels", R"({"inspectiontype":)" + ref(type) + "}");
    // Three work orders with two segments each and one inspection per segment give six
    // inspections. Having more than one of each is the point: reading per work order would take
    // three statements and reading per segment six, so neither can be mistaken for one.
    for (int w = 0; w < 3; ++w) {
        auto wo = std::stoll(db.sql().scalar("INSERT INTO \"workOrder\" (number) VALUES ('Q') RETURNING id"));
        // k is also the id of the lookup segment, so the two segments of a work order name the
        // lookup rows 1 and 2.
        for (int k = 1; k <= 2; ++k) {
            auto segment = post("workordersegments", R"({"workorder":)" + ref(wo) + R"(,"segment":)" + ref(k) + "}");
            post("inspections", R"({"segment":)" + ref(segment) + R"(,"level":)" + ref(level) + "}");
        }
    }
    // The length of the output before the request. Cutting the log there leaves out the statements
    // of the setup, which would otherwise be searched too.
    auto before = s.output().size();
    auto page = s.get(kApi + "workorders?per=10");
    ASSERT_EQ(page.status, 200u) << page.body;
    std::size_t inspections = 0;
    for (auto& wo : page.json().at("items").as_array())
        for (auto& sg : wo.at("segments").as_array()) inspections += sg.at("inspections").as_array().size();
    // The six inspections must really be in the page. Without this, a page that read the
    // inspections once but failed to hand them out would still pass the statement counts.
    EXPECT_EQ(inspections, 6u);

    auto log = s.output().substr(before);
    // Counts the places where the text occurs by searching on from one character behind the last
    // hit, until find reports npos.
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    // The pattern "= ANY" marks a statement that takes a whole set of ids at once. One hit for the
    // segments and one for their inspections mean that the number of statements does not grow with
    // the page. The log is printed on failure to show what ran instead.
    EXPECT_EQ(count(R"(FROM "workOrderSegment" WHERE "workOrderId" = ANY)"), 1u) << log;
    EXPECT_EQ(count(R"(FROM "inspection" WHERE "workOrderSegmentId" = ANY)"), 1u) << log;
}

TEST_F(InspectionsTest, NotesHangOnInspectionsAndItems) {
    auto c = checklist("Notes");
    // The type is the note's one required parent. It is kept as a fragment without braces, so that
    // each body below can vary the three optional ones.
    const std::string type = R"("type":)" + ref(noteType());
    // All four parents must be there as objects; the three optional ones may be unset.
    for (auto body : {"{" + type + R"(,"workorder":{},"inspection":{}})", "{" + type + R"(,"workorder":{},"item":{}})",
                      "{" + type + R"(,"workorder":{},"inspection":5,"item":{}})"})
        expectError(post("notes", body), 406, "Note json not formatted correctly or is missing parents.");
    // Optional means that the link may be unset, not that it may point nowhere: an id without a
    // row is refused by the foreign key with 409, while the malformed bodies above get 406.
    for (auto body : {"{" + type + R"(,"workorder":{},"inspection":{"id":987654321},"item":{}})",
                      "{" + type + R"(,"workorder":{},"inspection":{},"item":{"id":987654321}})"})
        expectError(post("notes", body), 409, "Something conflicts in the database. Note cannot be saved.");

    auto onBoth = create("notes", "{" + type + R"(,"text":"Leak","workorder":{},"inspection":)" + ref(c.inspection) +
                                      R"(,"item":)" + ref(c.item) + "}");
    // An inspection of {"id":null} counts as unset, just like {}, and reads back the same way
    // further down. The note is tied to the work order and the item instead.
    auto onItem = create("notes", "{" + type + R"(,"workorder":)" + ref(c.workOrder) +
                                      R"(,"inspection":{"id":null},"item":)" + ref(c.item) + "}");
    auto note = read("notes", onBoth);
    EXPECT_EQ(memberList(note), "id type text filepath workorder inspection item" + kCommonMembers);
    EXPECT_EQ(note.at("workorder"), kNoId);
    EXPECT_EQ(memberList(note.at("inspection")), "id segment level name seg interval" + kCommonMembers);
    EXPECT_EQ(note.at("inspection").at("name"), json::value("Notes"));
    EXPECT_EQ(note.at("item").at("name"), json::value("Notes"));
    // The loaded item stops at one level, so its category is an id.
    EXPECT_EQ(note.at("item").at("category"), idOnly(c.category));
    EXPECT_EQ(read("notes", onItem).at("inspection"), kNoId);

    // Two notes exist, but only the first names the inspection, so its list has one entry. The
    // item is named by both.
    auto ofInspection = read("inspections", c.inspection).at("notes").as_array();
    ASSERT_EQ(ofInspection.size(), 1u);
    EXPECT_EQ(ofInspection[0].at("id"), json::value(onBoth));
    EXPECT_EQ(ofInspection[0].at("item"), idOnly(c.item));
    // The ids are gathered into a set because the order of the notes is not what is tested here.
    std::set<std::int64_t> ofItem;
    auto item = read("inspectionitems", c.item);
    for (auto& n : item.at("notes").as_array()) ofItem.insert(n.at("id").as_int64());
    EXPECT_EQ(ofItem, (std::set<std::int64_t>{onBoth, onItem}));

    expectError(deleteId("inspections", c.inspection), 409,
                "There was a conflict deleting Inspection.  Make sure it has not children.");
    EXPECT_EQ(deleteId("notes", onBoth).status, 200u);
    // The item is still named by the second note after the first has gone. That note has to be
    // deleted as well before removeChecklist can take the item.
    expectError(deleteId("inspectionitems", c.item), 409,
                "There was a conflict deleting InspectionItem.  Make sure it has not children.");
    EXPECT_EQ(deleteId("notes", onItem).status, 200u);
    removeChecklist(c);
}

// ---- inspection items ------------------------------------------------------------------------------------

TEST_F(InspectionsTest, ItemNamingItselfLoadsOnceAsItsOwnPreviousItem) {
    auto c = checklist("Self");
    auto r = post("inspectionitems", itemBody(c.category, R"("name":"Loop","sortorder":3)"));
    // The item cannot name itself when it is created, since its id is known only from this answer.
    // The link to itself is therefore set by the update below.
    ASSERT_EQ(r.status, 201u) << r.body;
    auto loop = r.json().at("id").as_int64();
    for (auto m : {"smsccode", "previousinspectionitem", "previousinspectionitemresponse"})
        EXPECT_EQ(r.json().at(m), kNoId) << m;
    // The row is copied out of the list in the same statement. The list is a temporary and ends
    // with it, so a kept pointer would lead nowhere.
    auto listed = *findId(list("inspectionitems"), loop);
    for (auto m : {"smsccode", "previousinspectionitem", "previousinspectionitemresponse"})
        EXPECT_EQ(listed.at(m), kNoId) << m;
    EXPECT_EQ(listed.at("responses"), json::array());
    EXPECT_EQ(listed.at("specs"), json::array());

    auto smsc = create("smsccodes", R"({"name":"S-1"})");
    // The three links are given by position, in the order in which ItemLinks declares them: SMSC
    // code, previous item, previous response. The previous response belongs to the checklist's
    // item, which shows that an item may name a response of a different item.
    auto u = post("inspectionitems", itemBody(c.category, R"("id":)" + str(loop) + R"(,"name":"Loop")",
                                              {ref(smsc), ref(loop), ref(c.response)}));
    ASSERT_EQ(u.status, 202u) << u.body;
    auto self = read("inspectionitems", loop);
    // Loading stops after one step, and that is what keeps an item naming itself from being loaded
    // without end.
    auto prev = self.at("previousinspectionitem");
    EXPECT_EQ(prev.at("id"), json::value(loop));
    // One level deep: its own previous item is only an id, and it has no lists.
    EXPECT_EQ(prev.at("previousinspectionitem"), idOnly(loop));
    EXPECT_FALSE(prev.as_object().contains("responses"));
    EXPECT_EQ(self.at("smsccode").at("name"), json::value("S-1"));
    EXPECT_EQ(self.at("previousinspectionitemresponse").at("id"), json::value(c.response));
    EXPECT_EQ(self.at("sortorder"), json::value(nullptr));  // the update left it out
    EXPECT_EQ(self.at("category").at("inspection"), idOnly(c.inspection));
    EXPECT_EQ(self.at("inputtype").at("name"), json::value("Radio Button List"));

    // Unset optional parents in an update keep the stored links, though the answer shows them unset.
    auto keep = post("inspectionitems", itemBody(c.category, R"("id":)" + str(loop) + R"(,"name":"Kept")"));
    ASSERT_EQ(keep.status, 202u) << keep.body;
    // The answer repeats the unset link from the body, so it cannot serve as proof of what is
    // stored. The row itself has to be read for that.
    EXPECT_EQ(keep.json().at("previousinspectionitem"), kNoId);
    // Links and plain fields behave differently in an update: the sort order left out earlier
    // became null, while links sent as {} stay. concat_ws skips nulls, so a lost link would
    // shorten the text; with code 3, item 15 and response 9 the full text is "3:15:9:Kept".
    EXPECT_EQ(sqlValue("SELECT concat_ws(':', \"smscCodeId\", \"previousInspectionItemId\", "
                       "\"previousInspectionItemResponseId\", name) FROM \"inspectionItem\" WHERE id = $1",
                       loop),
              str(smsc) + ":" + str(loop) + ":" + str(c.response) + ":Kept");

    // Its own link does not keep it from being deleted, the link to it from another item does.
    auto next = create("inspectionitems", itemBody(c.category, "", {.previousinspectionitem = ref(loop)}));
    // Two links lead to the item at this point, its own and the one from `next`. Only after `next`
    // is gone does the delete go through, so the foreign one was the one that held it.
    expectError(deleteId("inspectionitems", loop), 409,
                "There was a conflict deleting InspectionItem.  Make sure it has not children.");
    EXPECT_EQ(deleteId("inspectionitems", next).status, 200u);
    // The SMSC code is held by the loop item's stored link, a further sign that the update with
    // unset parents did not clear it. It can be deleted as soon as that item is gone.
    expectError(deleteId("smsccodes", smsc), 409,
                "There was a conflict deleting SMSCCode.  Make sure it has not children.");
    auto gone = deleteId("inspectionitems", loop);
    ASSERT_EQ(gone.status, 200u) << gone.body;
    // The answer still shows the deleted row as its own previous item, loaded one level deep as in
    // a read.
    EXPECT_EQ(gone.json().at("previousinspectionitem").at("id"), json::value(loop));
    EXPECT_EQ(deleteId("smsccodes", smsc).status, 200u);
    removeChecklist(c);
}

// ---- specification items ---------------------------------------------------------------------------------

TEST_F(InspectionsTest, AverageIsA32BitNumber) {
    auto c = checklist("Average");
    struct Case {
        std::string sent;
        double answered;  // the nearest 32-bit number, as a double
    };
    // The values show where 32 bits matter. 16777217 is 2 to the power of 24 plus 1, the first
    // whole number that a 32-bit float cannot hold, and it becomes 16777216. 0.1 and -0.0025 have
    // no exact binary form, 3.4028234e38 lies at the upper end of the range, and 7 passes
    // unchanged.
    const std::vector<Case> cases = {
        {"0.1", static_cast<double>(0.1f)},
        {"16777217", 16777216.0},
        {"-2.5e-3", static_cast<double>(-2.5e-3f)},
        {"3.4028234e38", static_cast<double>(3.4028234e38f)},
        {"7", 7.0},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.sent);
        auto r = post("inspectionitemspecitems", specItemBody(c.spec, R"("average":)" + k.sent));
        ASSERT_EQ(r.status, 201u) << r.body;
        auto id = r.json().at("id").as_int64();
        // Written back as the 32-bit number it became.
        EXPECT_EQ(static_cast<float>(r.json().at("average").to_number<double>()), static_cast<float>(k.answered));
        // The value in the create answer and the value read back must be the same JSON number, so
        // a trip through the database does not alter how it is written.
        auto again = read("inspectionitemspecitems", id).at("average");
        EXPECT_EQ(again, r.json().at("average"));
        // The column is double precision and holds the widened float: for 0.1 that is about
        // 0.1000000015, not 0.1. The comparison is therefore made on doubles against `answered`,
        // which was widened in the same way.
        EXPECT_EQ(std::stod(sqlValue("SELECT average::text FROM \"inspectionItemSpecItem\" WHERE id = $1", id)),
                  k.answered);
        EXPECT_EQ(deleteId("inspectionitemspecitems", id).status, 200u);
    }
    auto small = post("inspectionitemspecitems", specItemBody(c.spec, R"("average":0.1)"));
    // Checks the text of the answer, since a parsed comparison would hide extra digits. The comma
    // in the searched text closes the number, so "0.10000000149" would not match.
    EXPECT_EQ(small.body.find("\"average\":0.1,") != std::string::npos, true) << small.body;
    EXPECT_EQ(deleteId("inspectionitemspecitems", small.json().at("id").as_int64()).status, 200u);

    // Beyond the 32-bit range the body cannot be read.
    for (auto big : {"3.5e38", "-1e39", "1e300"})
        expectError(post("inspectionitemspecitems", specItemBody(c.spec, std::string(R"("average":)") + big)), 406,
                    "InspectionItemSpecItem json not formatted correctly or is missing parents.");
    // The checklist's own spec item is the single one left under this spec, so the values beyond
    // the 32-bit range were refused without storing a row.
    EXPECT_EQ(sqlValue("SELECT count(*) FROM \"inspectionItemSpecItem\" WHERE \"inspectionItemSpecId\" = $1", c.spec),
              "1");
    removeChecklist(c);
}

// ---- relations on the lookups ----------------------------------------------------------------------------

TEST_F(InspectionsTest, LookupsListTheRowsThatNameThemAndCannotGoWhileNamed) {
    auto c = checklist("Lookups");
    // The input type, response type and category list the inspection rows, bare.
    auto inputType = read("inputtypes", 2);
    EXPECT_EQ(memberList(inputType), "id name description inspectionitems" + kCommonMembers);
    // Exactly one item has input type 2, because the checklists of the other tests have been
    // removed by the time this is read. Items left behind by them would show up here.
    ASSERT_EQ(inputType.at("inspectionitems").as_array().size(), 1u);
    auto item = inputType.at("inspectionitems").as_array()[0];
    EXPECT_EQ(item.at("id"), json::value(c.item));
    EXPECT_EQ(item.at("category"), idOnly(c.category));
    EXPECT_FALSE(item.as_object().contains("responses"));
    // An input type that no item names gives an empty array.
    EXPECT_EQ(read("inputtypes", 3).at("inspectionitems"), json::array());

    auto rt = read("responsetypes", responseType());
    EXPECT_EQ(memberList(rt), "id name color isactive repairtype responses" + kCommonMembers);
    // The response type is shared by the checklists, so the single entry again depends on the
    // other tests having cleaned up. The entry is bare, with the item as an id.
    ASSERT_EQ(rt.at("responses").as_array().size(), 1u);
    EXPECT_EQ(rt.at("responses").as_array()[0].at("inspectionitem"), idOnly(c.item));
    EXPECT_EQ(memberList(rt.at("responses").as_array()[0]),
              "id inspectionitem responsetype name sortorder isselected" + kCommonMembers);
    // A repair type's response types come without their responses.
    auto repairType = read("repairtypes", 2);
    // The repair type lists its response types under the member "units". They are nested rows here
    // and so come without the list that the response type has when it is read by itself.
    for (auto& u : repairType.at("units").as_array()) EXPECT_FALSE(u.as_object().contains("responses"));

    auto category = read("categories", lookupCategory());
    // The member "categories" of a category lists the inspection categories that name it, as the
    // members of the entry show: it has an inspection, a category and a summary.
    ASSERT_EQ(category.at("categories").as_array().size(), 1u);
    auto placed = category.at("categories").as_array()[0];
    EXPECT_EQ(memberList(placed), "id inspection category summary" + kCommonMembers);
    EXPECT_EQ(placed.at("inspection"), idOnly(c.inspection));

    // Lookups that checklist rows name are kept by the foreign keys, each with its own message.
    const std::vector<std::tuple<std::string, std::string, std::int64_t>> held = {
        {"inputtypes", "InputType", 2},          {"responsetypes", "ResponseType", responseType()},
        {"categories", "Category", lookupCategory()}, {"comparisontypes", "ComparisonType", 1},
        {"units", "Unit", unit()},               {"valuetypes", "ValueType", 1},
    };
    // Each lookup is named by a row of this checklist: input type by the item, response type by
    // the response, category by the inspection category, comparison type and unit by the spec
    // item, value type by the value. The read after the refusal shows that the lookup is still
    // whole.
    for (auto& [path, entity, id] : held) {
        SCOPED_TRACE(path);
        expectError(deleteId(path, id), 409,
                    "There was a conflict deleting " + entity + ".  Make sure it has not children.");
        EXPECT_EQ(readId(path, id).status, 200u);
    }
    removeChecklist(c);
    // With the checklist gone the lists are empty, while the shared lookup rows themselves stay
    // for the tests that still need them.
    EXPECT_EQ(read("responsetypes", responseType()).at("responses"), json::array());
    EXPECT_EQ(read("categories", lookupCategory()).at("categories"), json::array());
}

}  // namespace
