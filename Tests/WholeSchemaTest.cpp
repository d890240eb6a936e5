// The finished schema, black box: one start on an empty database applies the whole migration list in order
// as one batch and leaves exactly the service's tables; a second start changes nothing and sends no schema
// statement; the route table lists the banner and every collection in registration order.

#include "Support/ServiceFixture.hpp"
#include "Support/TestDatabase.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// Every migration, in the order a new database receives them.
const std::vector<std::string> kMigrations = {
    "mdlCategory.Create",
    "mdlComparisonType.Create",
    "mdlComparisonType.Seed",
    "mdlCompartment.Create",
    "mdlCompartmentLocation.Create",
    "mdlDataType.Create",
    "mdlDataType.Seed",
    "mdlUnit.Create",
    "mdlValueType.Create",
    "mdlValueType.Seed",
    "mdlInputType.Create",
    "mdlInputType.Seed",
    "mdlJobSite.Create",
    "mdlJobSite.Seed",
    "mdlPriority.Create",
    "mdlPriority.Seed",
    "mdlRepairType.Create",
    "mdlRepairType.Seed",
    "mdlRole.Create",
    "mdlRole.Seed",
    "mdlState.Create",
    "mdlState.Seed",
    "mdlStatus.Create",
    "mdlStatus.Seed",
    "mdlDivision.Create",
    "mdlLocation.Create",
    "mdlLabSetting.Create",
    "mdlFluid.Create",
    "mdlFuel.Create",
    "mdlIncompleteReason.Create",
    "mdlLevel.Create",
    "mdlNoteType.Create",
    "mdlPart.Create",
    "mdlSignatureType.Create",
    "mdlReason.Create",
    "mdlViscosity.Create",
    "mdlGate.Create",
    "mdlCustomer.Create",
    "mdlContactType.Create",
    "mdlContactType.Seed",
    "mdlContact.Create",
    "mdlContactInfo.Create",
    "mdlContact.makeParentCustomer",
    "mdlResponseType.Create",
    "mdlSMSCCode.Create",
    "mdlUser.Create",
    "mdlXUserRole.Create",
    "mdlXFluidViscosity.Create",
    "mdlEquipmentType.Create",
    "mdlEquipmentType.Seed",
    "mdlProduct.Create",
    "mdlMake.Create",
    "mdlModel.Create",
    "mdlEquipment.Create",
    "mdlObjProperty.Create",
    "mdlEquipment.AddParent",
    "mdlItem.Create",
    "mdlItemResponseType.Create",
    "mdlSpec.Create",
    "mdlSpecItem.Create",
    "mdlSpecItemValue.Create",
    "mdlWorkOrderFlow.Create",
    "mdlWorkOrder.Create",
    "mdlSegment.Create",
    "mdlSegment.Seed",
    "mdlOilSample.Create",
    "mdlXWorkOrderSegment.Create",
    "mdlXUserRole.FixRoleId",
    "mdlSpecItemValue.Mod1",
    "mdlSpecItemValue.Mod2",
    "mdlOilSample.Mod1",
    "mdlXFluidViscosity.Mod1",
    "mdlContact.Mod1",
    "mdlResponseType.Mod1",
    "mdlLabSetting.Mod1",
    "mdlLabSetting.Mod2",
    "mdlLocation.Mod1",
    "mdlWorkOrderAttachment.Create",
    "mdlWorkOrder.Mod1",
    "mdlWorkOrderPart.Create",
    "mdlWorkOrderPart.Mod1",
    "mdlSignatureType.Mod1",
    "mdlSignature.Create",
    "mdlInspectionType.Create",
    "mdlInspectionLevel.Create",
    "mdlWorkOrderSegment.Create",
    "mdlWorkOrderPart.Mod2",
    "mdlXWorkOrderSegment.Delete",
    "mdlInspection.Create",
    "mdlInspectionCategory.Create",
    "mdlInspectionItem.Create",
    "mdlInspectionItemResponse.Create",
    "mdlInspectionItem.Mod1",
    "mdlInspectionItem.Mod2",
    "mdlInspectionItemSpec.Create",
    "mdlInspectionItemSpecItem.Create",
    "mdlInspectionItemSpecItemTest.Create",
    "mdlInspectionItemSpecItemValue.Create",
    "mdlNote.Create",
    "mdlNote.Mod1",
    "mdlOilSample.Mod2",
    "mdlConsumption.Create",
    "mdlConsumption.Mod1",
    "mdlTemplate.Create",
    "mdlTemplate.Mod1",
    "mdlTemplateCategory.Create",
    "mdlTemplateItemSpec.Create",
    "Token.Create",
    "mdlWorkOrderSegment.Mod1",
    "mdlPart.Mod1",
    "mdlSignatureType.Seed",
    "mdlViscosity.Mod1",
    "mdlGate.Mod1",
    "mdlContactInfo.Mod1",
    "mdlProduct.Mod1",
    "mdlEquipment.Mod1",
    "mdlItem.Mod1",
    "mdlItemResponseType.Mod1",
    "mdlInspection.Mod1",
    "mdlWorkOrder.Mod2",
    "mdlSignature.Mode1",
};

// Every table the migrations leave, besides the migration log.
const std::set<std::string> kTables = {
    "category", "comparisonType", "compartment", "compartmentLocation", "consumption", "contact", "contactInfo",
    "contactType", "customer", "dataType", "division", "equipment", "equipmentType", "fluid", "fuel", "gate",
    "incompleteReason", "inputType", "inspection", "inspectionCategory", "inspectionItem", "inspectionItemResponse",
    "inspectionItemSpec", "inspectionItemSpecItem", "inspectionItemSpecItemTest", "inspectionItemSpecItemValue",
    "inspectionLevel", "inspectionType", "item", "itemResponseType", "jobSite", "labSetting", "level", "location",
    "make", "model", "note", "noteType", "objProperty", "oilSample", "part", "priority", "product", "reason",
    "repairType", "responseType", "role", "segment", "signature", "signatureType", "smscCode", "spec", "specItem",
    "specItemValue", "state", "status", "template", "templateCategory", "templateItemSpec", "token", "unit", "user",
    "valueType", "viscosity", "workOrder", "workOrderAttachment", "workOrderFlow", "workOrderParts",
    "workOrderSegment", "xFluidViscosity", "xUserRole",
};

// Path words of the route collections, in registration order.
const std::vector<std::string> kCollections = {
    "categories", "valuetypes", "datatypes", "roles", "users", "locations", "divisions", "gates", "segments",
    "responsetypes", "units", "comparisontypes", "equipmenttypes", "fluids", "fuels", "incompletereasons",
    "inputtypes", "jobsites", "levels", "notetypes", "parts", "priorities", "reasons", "repairtypes",
    "signaturetypes", "smsccodes", "states", "statuses", "viscosities", "compartments", "compartmentlocations",
    "contacts", "contactinfos", "contacttypes", "customers", "equipments", "makes", "models", "objectproperties",
    "products", "items", "itemresponsetypes", "labsettings", "xfluidviscosities", "xuserroles", "oilsamples",
    "specs", "specitems", "specitemvalues", "workorders", "workorderflows", "signatures", "workorderparts",
    "workorderattachments", "inspectiontypes", "inspectionlevels", "workordersegments", "inspections",
    "inspectioncategories", "inspectionitems", "inspectionitemresponses", "inspectionitemspecs",
    "inspectionitemspecitems", "inspectionitemspecitemtests", "inspectionitemspecitemvalues", "notes",
    "consumptions", "templates", "templatecategories", "templateitemspecs",
};

// The route table's rows as "METHOD path".
std::vector<std::string> routeRows(const std::string& output) {
    // A line counts only when the whole of it has the shape of a table row: a pipe, a word in
    // capitals, padding, a path without blanks, padding and a closing pipe. "| GET    |
    // /api/v2.0/roles   |" becomes "GET /api/v2.0/roles"; borders and log lines in the same output
    // fall through.
    static const std::regex row(R"(^\| ([A-Z]+) +\| (\S+) +\|$)");
    std::vector<std::string> out;
    std::istringstream in(output);
    std::string line;
    std::smatch m;
    // Rows are kept in the order they were printed, so comparing the result with a vector checks
    // the order as well as the content.
    while (std::getline(in, line))
        if (std::regex_match(line, m, row)) out.push_back(m[1].str() + " " + m[2].str());
    return out;
}

TEST(WholeSchema, FirstStartBuildsItAllInOneBatchAndASecondStartChangesNothing) {
    // The two counts guard the hand-written lists. A set swallows duplicates silently, so a table
    // name entered twice would show here as a size below 71. A migration added to the service
    // needs its name in kMigrations and a new count, both here and in the "121:1" text below.
    ASSERT_EQ(kMigrations.size(), 121u);
    ASSERT_EQ(kTables.size(), 71u);
    TestDatabase db("whole");
    // Printing the routes is enough to build the schema, because the migrations are applied in the
    // same run; the log and the catalogue are then read over a direct connection.
    auto first = runService(&db, {"routes"});
    ASSERT_EQ(first.status, 0) << first.output;

    std::vector<std::string> logged;
    // Sorting by the log's id gives the order in which the steps were recorded, which is what the
    // comparison with want relies on. Without the ORDER BY, PostgreSQL could return the rows in
    // any order.
    for (auto& r : db.sql().query("SELECT \"name\", \"batch\" FROM \"_migration_log\" ORDER BY \"id\"")) {
        logged.push_back(*r[0]);
        EXPECT_EQ(*r[1], "1") << *r[0];
    }
    std::vector<std::string> want;
    // The log writes the names with a prefix that kMigrations leaves out: "mdlRole.Seed" is logged
    // as "App.mdlRole.Seed".
    for (auto& m : kMigrations) want.push_back("App." + m);
    EXPECT_EQ(logged, want);

    // The kind 'r' keeps ordinary tables and leaves out indexes, sequences and views. The log
    // itself is skipped because kTables does not name it. A set is used since the catalogue gives
    // no fixed order.
    auto tablesNow = [&] {
        std::set<std::string> out;
        for (auto& r : db.sql().query("SELECT relname FROM pg_class WHERE relkind = 'r' "
                                      "AND relnamespace = 'public'::regnamespace AND relname <> '_migration_log'"))
            out.insert(*r[0]);
        return out;
    };
    // The retired link table was built and dropped on the way.
    EXPECT_EQ(tablesNow(), kTables);

    // A second start finds everything recorded: no step, no batch, no statement that changes the schema.
    auto catalog = [&] {
        // This makes one hash over the live columns of the relations in the public schema:
        // relation name, column name, type and position. The ORDER BY inside string_agg is needed,
        // or equal schemas could hash differently. Positive attnum skips system columns, and
        // attisdropped skips dropped ones. A column dropped and made again gets a new attnum, so
        // even a rebuild under the same name and type changes the hash.
        return db.sql().scalar("SELECT md5(string_agg(c.relname || ':' || a.attname || ':' || a.atttypid::text "
                               "|| ':' || a.attnum, ',' ORDER BY c.relname, a.attnum)) FROM pg_attribute a "
                               "JOIN pg_class c ON c.oid = a.attrelid "
                               "WHERE c.relnamespace = 'public'::regnamespace AND a.attnum > 0 AND NOT a.attisdropped");
    };
    // The hash has to be taken between the two starts, since it is the state that the second one
    // must leave alone.
    auto before = catalog();
    auto second = runService(&db, {"routes"});
    ASSERT_EQ(second.status, 0) << second.output;
    // The text joins the number of rows and the highest batch. A second start that recorded one
    // more step as a new batch would give "122:2".
    EXPECT_EQ(db.sql().scalar("SELECT COUNT(*) || ':' || MAX(\"batch\") FROM \"_migration_log\""), "121:1");
    EXPECT_EQ(catalog(), before);
    EXPECT_EQ(second.output.find("Applying migration"), std::string::npos) << second.output;
    // The match is case-sensitive and wants a word boundary before the keyword and a blank after
    // it, so a lower-case column name or a plain SELECT does not trip it.
    static const std::regex schemaStatement(R"(\b(CREATE|ALTER|DROP|INSERT|DELETE|UPDATE|TRUNCATE) )");
    std::istringstream lines(second.output);
    for (std::string line; std::getline(lines, line);) {
        // Rows of the route table are skipped because their method column would match: "| DELETE |
        // ..." holds the keyword DELETE followed by a blank.
        if (line.rfind("| ", 0) != 0) {
            EXPECT_FALSE(std::regex_search(line, schemaStatement)) << line;
        }
    }
    // The same start with its statements logged shows that it did look at the log.
    EXPECT_NE(second.output.find("_migration_log"), std::string::npos) << second.output;
}

TEST(WholeSchema, RouteTableListsTheBannerThenEveryCollectionInOrder) {
    ASSERT_EQ(kCollections.size(), 70u);
    TestDatabase db("routes");
    auto r = runService(&db, {"routes"});
    ASSERT_EQ(r.status, 0) << r.output;
    // The banner is the one row that belongs to no collection. With four rows for each of the 70
    // collections, the table must have 1 + 4 * 70 = 281 rows.
    std::vector<std::string> want = {"GET /api/v2.0"};
    for (auto& w : kCollections) {
        const std::string base = "/api/v2.0/" + w;
        // Users are read only through their login route.
        want.push_back("GET " + base);
        // The second row is the only one that differs between collections: users get "/login/:x"
        // where the others get "/:x".
        want.push_back(w == "users" ? "GET " + base + "/login/:x" : "GET " + base + "/:x");
        // POST is registered on the bare path only; there is no separate route for updates.
        want.push_back("POST " + base);
        want.push_back("DELETE " + base + "/:x");
    }
    // Comparing whole vectors makes a missing, extra or swapped row fail, so a new collection must
    // be entered in kCollections at the place where it is registered.
    EXPECT_EQ(routeRows(r.output), want);
}

}  // namespace
