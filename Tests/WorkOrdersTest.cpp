// Work orders and the records that hang on them, black box: schema and places, the paged list, the work
// order's loads, number kinds and bytes, dangling links, foreign-key refusals, and the column replacements
// on filled tables, each against the running service.

#include "App/Models/LinkingTables/mdlXWorkOrderSegment.hpp"
#include "App/Models/WorkOrderTables/Consumptions/mdlConsumption.hpp"
#include "App/Models/WorkOrderTables/Notes/mdlNote.hpp"
#include "App/Models/WorkOrderTables/mdlWorkOrder.hpp"
#include "App/Models/WorkOrderTables/mdlWorkOrderSegment.hpp"
#include "Support/ApiTest.hpp"
#include "Support/JsonChecks.hpp"
#include "Support/SchemaChecks.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace json = boost::json;
using namespace testsupport;

namespace {


// The nine parents of a work order, in the order its answers write them.
const std::vector<std::string> kOrderParents = {"customer", "equipment", "status", "priority", "technician",
                                                 "reason", "incompletereason", "fuel", "workorderflow"};
// The text begins without a blank and the pieces added to it begin with one, so the parts can be
// put together with + and match what memberList gives, in the order the members are written.
const std::string kOrderFields =
    "id number meterreading specialinstructions scheduledstartdate scheduledenddate startdate enddate approveddate";

// Each word gets a blank in front, not between, so the result can be appended to another list:
// {"fuel", "reason"} gives " fuel reason", and an empty vector gives an empty string.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (auto& w : words) out += " " + w;
    return out;
}
// What an insert answers, and what a list, read or delete writes.
const std::string kOrderCreateMembers = kOrderFields + joined(kOrderParents) + kCommonMembers;
// The four lists stand after the parents and before the common members. An insert's answer leaves
// them out, so the two constants tell a loaded work order from a bare one.
const std::string kOrderLoadedMembers =
    kOrderFields + joined(kOrderParents) + " attachments signatures notes segments" + kCommonMembers;

// A work-order body with every parent member present (unset) and the given members on top.
std::string orderBody(const json::object& set = {}) {
    json::object o;
    // An empty object means that the parent is not set. All nine must be there, because the
    // service refuses a body in which one is missing.
    for (auto& p : kOrderParents) o[p] = json::object{};
    // A given member replaces the empty object of the same name, whatever its kind. That lets
    // tests send a link such as {"status": {"id": 2}} as well as a wrong value such as {"status":
    // 3}.
    for (auto& [k, v] : set) o[k] = v;
    return json::serialize(o);
}

// The text PostgreSQL gives for a stored double (its shortest round-trip form).
std::string doubleText(double d) {
    // The shortest round-trip form of a double has at most 24 characters, so 32 are enough and the
    // error code needs no check. to_chars writes no terminating zero, which is why the string is
    // built from the range up to r.ptr.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

class WorkOrdersTest : public ApiTest {
protected:
    // Inserts through the running service rather than by SQL and returns the new id. Without
    // arguments the order has no fields and no links.
    static std::int64_t order(const json::object& set = {}) { return create("workorders", orderBody(set)); }
    // Takes the lowest id in the segment table, so it needs at least one row there; an empty table
    // would give no number for stoll to convert.
    static std::int64_t segmentKind() { return std::stoll(sqlValue("SELECT min(id) FROM segment")); }
    // Builds a row of workordersegments, which ties a work order to a segment kind. Both links are
    // checked by foreign keys, so the work order must already exist.
    static std::int64_t segment(std::int64_t workOrder) {
        return create("workordersegments", json::serialize(json::object{{"workorder", idOnly(workOrder)},
                                                                        {"segment", idOnly(segmentKind())}}));
    }
    // A wrong status is recorded as a failure but does not stop the test; the caller gets a JSON
    // null instead of a body. That is why callers assert is_object() before reading members, as
    // at() on a null would throw. Reads and deletes answer 200, inserts 201 and updates 202.
    static json::value ok(const HttpResult& r, unsigned status = 200) {
        EXPECT_EQ(r.status, status) << r.body;
        if (r.status != status) return nullptr;
        return r.json();
    }
    // The JSON parser keeps 4 as an integer and 1.5 as a double, and values of the two kinds do
    // not compare equal. Converting to double first makes a comparison depend on the amount alone.
    static double number(const json::value& v) {
        EXPECT_TRUE(v.is_number()) << v;
        return v.is_number() ? v.to_number<double>() : 0;
    }
};

// ---- places ---------------------------------------------------------------------------------------------

TEST(WorkOrdersMigrationList, EveryStepStandsAtItsPlace) {
    // Places count from 1, so the last step of the 121 stands at 121. The gaps between the numbers
    // are steps of other models; inserting a step earlier in the list shifts all places after it.
    expectMigrationPlaces({
        {62, "App.mdlWorkOrderFlow.Create"},       {63, "App.mdlWorkOrder.Create"},
        {66, "App.mdlOilSample.Create"},           {67, "App.mdlXWorkOrderSegment.Create"},
        {71, "App.mdlOilSample.Mod1"},             {78, "App.mdlWorkOrderAttachment.Create"},
        {79, "App.mdlWorkOrder.Mod1"},             {80, "App.mdlWorkOrderPart.Create"},
        {81, "App.mdlWorkOrderPart.Mod1"},         {83, "App.mdlSignature.Create"},
        {86, "App.mdlWorkOrderSegment.Create"},    {87, "App.mdlWorkOrderPart.Mod2"},
        {88, "App.mdlXWorkOrderSegment.Delete"},   {99, "App.mdlNote.Create"},
        {100, "App.mdlNote.Mod1"},                 {101, "App.mdlOilSample.Mod2"},
        {102, "App.mdlConsumption.Create"},        {103, "App.mdlConsumption.Mod1"},
        {109, "App.mdlWorkOrderSegment.Mod1"},     {120, "App.mdlWorkOrder.Mod2"},
        {121, "App.mdlSignature.Mode1"},
    });
    // The tables that foreign keys name come first.
    auto names = migrationNames();
    // Gives a step's position in the list, so that the checks below compare order without fixing
    // exact numbers.
    auto at = [&](const std::string& n) { return indexOf(names, n); };
    EXPECT_LT(at("App.mdlSegment.Create"), at("App.mdlOilSample.Create"));
    EXPECT_LT(at("App.mdlPart.Create"), at("App.mdlWorkOrderPart.Create"));
    EXPECT_LT(at("App.mdlSignatureType.Create"), at("App.mdlSignature.Mode1"));
}

TEST_F(WorkOrdersTest, CollectionsAreRegisteredInTheirOrder) {
    // This is a second run on the database the fixture already uses; its output is read as text,
    // so the search below depends on how the table is laid out.
    auto routes = runService(&svc().database(), {"routes"});
    ASSERT_EQ(routes.status, 0) << routes.output;
    std::size_t last = 0;
    for (auto word : {"xuserroles", "oilsamples", "workorders", "workorderflows", "signatures", "workorderparts",
                      "workorderattachments", "workordersegments", "notes", "consumptions"}) {
        // The pattern spells out the padding of the method column. The blank after the word ends
        // the path, so "workorders" finds its list route and not "/workorders/:x".
        auto at = routes.output.find("| GET    | /api/v2.0/" + std::string(word) + " ");
        ASSERT_NE(at, std::string::npos) << word << "\n" << routes.output;
        // Every find starts at the beginning of the output, and its position must lie beyond the
        // previous one. Other collections may stand between two words; only the relative order is
        // checked.
        EXPECT_GT(at, last) << word;
        last = at;
    }
    EXPECT_EQ(routes.output.find("xworkordersegment"), std::string::npos);
}

// ---- schema ---------------------------------------------------------------------------------------------

TEST_F(WorkOrdersTest, TablesHaveExactlyTheirColumnsInOrder) {
    // Spelled out once because the type's name contains a blank, while blanks also separate the
    // columns in these lists.
    const std::string dbl = "double precision";
    // Columns are compared in their physical order. PostgreSQL puts an added column at the end, so
    // those that follow the common columns, such as workOrderFlowId or signatureTypeId, came in
    // after the table was first made. Replacing a column moves it to the end and changes the
    // expected text.
    expectTableShapes(
        svc().sql(),
        {
            {"workOrderFlow",
             "id:bigint name:text description:text sortOrder:bigint isActive:boolean" + kCommonColumns},
            {"workOrder",
             "id:bigint number:text meterReading:text specialInstructions:text scheduledStartDate:timestamptz "
             "scheduledEndDate:timestamptz startDate:timestamptz endDate:timestamptz approvedDate:timestamptz "
             "customerId:bigint equipmentId:bigint statusId:bigint priorityId:bigint technicianUserId:bigint "
             "reasonId:bigint incompleteReasonId:bigint fuelId:bigint" +
                 kCommonColumns + " workOrderFlowId:bigint"},
            // Both links were made again after the bookkeeping columns.
            {"workOrderSegment", "id:bigint" + kCommonColumns + " workOrderId:bigint segmentId:bigint"},
            {"workOrderAttachment", "id:bigint workOrderId:bigint equipmentId:bigint" + kCommonColumns},
            {"workOrderParts", "id:bigint partId:bigint" + kCommonColumns + " refDocNumber:text qtyIssued:" + dbl +
                                   " qtyReturned:" + dbl + " workOrderSegmentId:bigint"},
            {"oilSample",
             "id:bigint name:text code:text l1Name:text l1Code:text l2Name:text l2Code:text "
             "meterReading:double precision previousMeterReading:double precision hoursOnOil:double precision "
             "oilAdded:double precision unit:text jobSite:text fluid:text viscosity:text oilChanged:boolean "
             "filterChanged:boolean level:text comment:text" +
                 kCommonColumns + " sortOrder:bigint workOrderSegmentId:bigint"},
            {"consumption", "id:bigint workOrderSegmentId:bigint quantity:double precision sortOrder:bigint" +
                                kCommonColumns + " fluidId:bigint viscosityId:bigint"},
            {"note", "id:bigint noteTypeId:bigint workOrderId:bigint inspectionId:bigint inspectionItemId:bigint "
                     "text:text filePath:text" +
                         kCommonColumns},
            {"signature",
             "id:bigint name:text type:text data:bytea workOrderId:bigint" + kCommonColumns + " signatureTypeId:bigint"},
        });
    // For a table that does not exist, columnsOf gives an empty string, which is what proves the
    // drop.
    EXPECT_EQ(columnsOf(svc().sql(), "xWorkOrderSegment"), "") << "the retired link table is gone";
}

TEST_F(WorkOrdersTest, ForeignKeysArePresentWhereTheyBelongOnly) {
    // An empty list demands that the table has no foreign key at all. For signature only the type
    // link is listed: its workOrderId is a plain number, which is why a signature can outlive its
    // work order in a later test.
    expectForeignKeys(svc().sql(),
                      {
                          {"workOrderFlow", {}},
                          // Eight links of a work order are checked by nothing.
                          {"workOrder", {"workOrderFlowId->workOrderFlow.id"}},
                          {"workOrderSegment", {"workOrderId->workOrder.id", "segmentId->segment.id"}},
                          {"workOrderAttachment", {"workOrderId->workOrder.id", "equipmentId->equipment.id"}},
                          {"workOrderParts", {"partId->part.id", "workOrderSegmentId->workOrderSegment.id"}},
                          {"oilSample", {"workOrderSegmentId->workOrderSegment.id"}},
                          {"consumption",
                           {"workOrderSegmentId->workOrderSegment.id", "fluidId->fluid.id", "viscosityId->viscosity.id"}},
                          {"note", {"noteTypeId->noteType.id", "workOrderId->workOrder.id", "inspectionId->inspection.id",
                                    "inspectionItemId->inspectionItem.id"}},
                          {"signature", {"signatureTypeId->signatureType.id"}},
                      });
    // Creating and dropping the link table are two steps of their own, and both stay in the log
    // although the table is gone.
    expectLoggedOnce(svc().sql(), {"App.mdlXWorkOrderSegment.Create", "App.mdlXWorkOrderSegment.Delete",
                                   "App.mdlWorkOrderSegment.Mod1", "App.mdlSignature.Mode1"});
}

// ---- the standard answers -------------------------------------------------------------------------------

TEST_F(WorkOrdersTest, EveryCollectionAnswersWithItsEntityWord) {
    // The second word is the one the service puts into its messages. It is singular and in mixed
    // case, and cannot be derived from the path by a fixed rule.
    const std::vector<std::pair<std::string, std::string>> collections = {
        {"workorders", "WorkOrder"},
        {"workorderflows", "WorkOrderFlow"},
        {"workordersegments", "WorkOrderSegment"},
        {"workorderattachments", "WorkOrderAttachment"},
        {"workorderparts", "WorkOrderPart"},
        {"oilsamples", "OilSample"},
        {"consumptions", "Consumption"},
        {"notes", "Note"},
        {"signatures", "Signature"},
    };
    for (auto& [path, entity] : collections) {
        SCOPED_TRACE(path);
        expectCollectionMessages(path, entity);
    }
    // The retired link table has no collection.
    for (auto path : {"xworkordersegments", "xworkordersegment"}) expectError(get(path), 404, "Not Found");
    // An update of an id that no row has changes nothing.
    expectError(post("workorderflows", R"({"id":987654321,"name":"Nowhere"})"), 404, "WorkOrderFlow was not found.");
}

// ---- the work order and its loads -----------------------------------------------------------------------

TEST_F(WorkOrdersTest, UnlinkedOrderHasNullParentsAndEmptyLists) {
    // Only the number is set; the nine parents go out as empty objects.
    auto created = post("workorders", orderBody({{"number", "WO-100"}}));
    auto body = ok(created, 201);
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(memberList(body), kOrderCreateMembers);
    // A parent sent as an empty object does not come back empty: the answer writes it in the form
    // of kNoId.
    for (auto& p : kOrderParents) EXPECT_EQ(body.at(p), kNoId) << p;
    auto id = body.at("id").as_int64();

    // Reading by id takes another path than the insert's answer, as it also loads the four lists.
    auto read = ok(readId("workorders", id));
    ASSERT_TRUE(read.is_object());
    EXPECT_EQ(memberList(read), kOrderLoadedMembers);
    // A link that is NULL in the table reads as kNoId and loads nothing. This differs from a link
    // to a row that is gone, which makes the whole order unreadable.
    for (auto& p : kOrderParents) EXPECT_EQ(read.at(p), kNoId) << p;
    for (auto list : {"attachments", "signatures", "notes", "segments"}) EXPECT_EQ(read.at(list), json::array()) << list;
    EXPECT_EQ(read.at("number"), json::value("WO-100"));

    // Every parent member must be there as an object; an optional one may leave out its id.
    json::object missing = json::parse(orderBody()).as_object();
    // One member out of nine is removed and the rest stay valid, so the refusal can come only from
    // the missing fuel.
    missing.erase("fuel");
    expectError(post("workorders", json::serialize(missing)), 406,
                "WorkOrder json not formatted correctly or is missing parents.");
    // A bare number is not taken as an id; the parent has to be an object.
    expectError(post("workorders", orderBody({{"status", 3}})), 406,
                "WorkOrder json not formatted correctly or is missing parents.");
    // The text "3" is not converted to a number, so an id in quotes is refused like a missing
    // parent.
    expectError(post("workorders", orderBody({{"status", json::object{{"id", "3"}}}})), 406,
                "WorkOrder json not formatted correctly or is missing parents.");
    // A delete answers with the record as it was loaded, lists included, so it must equal the read
    // made just before.
    EXPECT_EQ(ok(deleteId("workorders", id)), read);
}

TEST_F(WorkOrdersTest, LoadedOrderCarriesWholeParentsAndItsRecordsOneLevelDeep) {
    // The user's own parents are sent empty, so that the technician check further down can see
    // what an unset link looks like one level below the order.
    auto tech = create("users", R"({"username":"tech-1","password":"s3cret","firstname":"Ada",
                                   "division":{},"location":{},"gate":{}})");
    auto reason = create("reasons", R"({"name":"Breakdown"})");
    auto incomplete = create("incompletereasons", R"({"name":"No parts"})");
    auto fuel = create("fuels", R"({"name":"Diesel"})");
    auto flow = create("workorderflows", R"({"name":"Field","sortorder":2})");
    auto noteType = create("notetypes", R"({"name":"Remark"})");
    auto part = create("parts", R"({"name":"Filter"})");
    // Seven of the nine parents are set here. Customer and equipment stay empty and are covered by
    // the attachment test. Status 2 and priority 1 come from the seeded rows; the other five
    // parents were created above.
    auto id = order({{"number", "WO-200"},
                     {"meterreading", "1520.50"},
                     {"scheduledstartdate", "2024-05-01T10:00:00+02:00"},
                     {"startdate", "2024-05-01T10:00:00.750Z"},
                     {"status", idOnly(2)},
                     {"priority", idOnly(1)},
                     {"technician", idOnly(tech)},
                     {"reason", idOnly(reason)},
                     {"incompletereason", idOnly(incomplete)},
                     {"fuel", idOnly(fuel)},
                     {"workorderflow", idOnly(flow)}});
    auto sig = create("signatures", R"({"name":"Ada","type":"png","data":"AAEC","workorder":{"id":)" + str(id) +
                                        R"(},"signaturetype":{"id":1}})");
    auto note = create("notes", R"({"text":"Leaks","inspection":{},"item":{},"type":{"id":)" + str(noteType) +
                                    R"(},"workorder":{"id":)" + str(id) + "}}");
    auto seg = segment(id);
    // This part hangs on the segment, not on the order. It is there so that the check on the
    // segment inside the order has a record that could have been listed.
    create("workorderparts", R"({"part":{"id":)" + str(part) + R"(},"segment":{"id":)" + str(seg) + "}}");

    auto read = ok(readId("workorders", id));
    ASSERT_TRUE(read.is_object());
    EXPECT_EQ(memberList(read), kOrderLoadedMembers);
    // The reading is stored as text, so its last zero survives; a number column would have given
    // 1520.5.
    EXPECT_EQ(read.at("meterreading"), json::value("1520.50"));
    // The offset is worked out and the answer is in UTC: 10:00 at +02:00 is 08:00Z.
    EXPECT_EQ(read.at("scheduledstartdate"), json::value("2024-05-01T08:00:00Z"));
    // The fraction is cut and not rounded: 10:00:00.750 comes back as 10:00:00, where rounding
    // would give second 01.
    EXPECT_EQ(read.at("startdate"), json::value("2024-05-01T10:00:00Z"));
    EXPECT_EQ(read.at("enddate"), json::value(nullptr));
    // The names "Synced" and "Urgent" belong to seeded rows, so this also fails if the seeds
    // number their rows differently.
    EXPECT_EQ(read.at("status").at("name"), json::value("Synced"));
    EXPECT_EQ(memberList(read.at("status")), "id name description" + kCommonMembers);
    EXPECT_EQ(read.at("priority").at("name"), json::value("Urgent"));
    EXPECT_EQ(read.at("reason").at("name"), json::value("Breakdown"));
    EXPECT_EQ(read.at("incompletereason").at("name"), json::value("No parts"));
    EXPECT_EQ(memberList(read.at("fuel")), "id name description sortorder isactive" + kCommonMembers);
    EXPECT_EQ(read.at("workorderflow").at("sortorder"), json::value(2));
    // The technician is a user one level deep, without a password.
    auto& technician = read.at("technician");
    // The exact member list is what shows that the password, although sent when the user was
    // created, is not answered.
    EXPECT_EQ(memberList(technician),
              "id number firstname lastname username email isactive division location gate" + kCommonMembers);
    EXPECT_EQ(technician.at("firstname"), json::value("Ada"));
    // The technician's own parents are not loaded; an unset one is written as kNoId.
    EXPECT_EQ(technician.at("division"), kNoId);
    ASSERT_EQ(read.at("signatures").as_array().size(), 1u);
    auto& s = read.at("signatures").as_array()[0];
    EXPECT_EQ(s.at("id"), json::value(sig));
    EXPECT_EQ(memberList(s), "id name type data workorder signaturetype" + kCommonMembers);
    // Inside the order a signature carries its parents as bare ids. Writing the work order in full
    // here would lead back to the same signatures.
    EXPECT_EQ(s.at("workorder"), idOnly(id));
    EXPECT_EQ(s.at("signaturetype"), idOnly(1));
    ASSERT_EQ(read.at("notes").as_array().size(), 1u);
    EXPECT_EQ(read.at("notes").as_array()[0].at("id"), json::value(note));
    EXPECT_EQ(read.at("notes").as_array()[0].at("type"), idOnly(noteType));
    // A segment inside a work order carries none of the lists that its own collection loads.
    ASSERT_EQ(read.at("segments").as_array().size(), 1u);
    auto& sg = read.at("segments").as_array()[0];
    // The part stored under this segment does not show, as there is no "parts" member at all.
    // "inspections" is written even so, as an empty list.
    EXPECT_EQ(memberList(sg), "id workorder segment inspections" + kCommonMembers);
    EXPECT_EQ(sg.at("workorder"), idOnly(id));
    EXPECT_EQ(sg.at("inspections"), json::array());

    // The lookups list the work orders that name them, one level deep.
    for (auto [path, lookup] : std::vector<std::pair<std::string, std::int64_t>>{
             {"statuses", 2}, {"priorities", 1}, {"reasons", reason}, {"incompletereasons", incomplete},
             {"fuels", fuel}}) {
        SCOPED_TRACE(path);
        auto r = ok(readId(path, lookup));
        ASSERT_TRUE(r.is_object());
        // The order is looked up by id instead of by list size, since other orders may name the
        // same seeded status or priority. The pointer leads into r, so r has to stay alive while w
        // is used.
        const json::object* w = findId(r.at("workorders").as_array(), id);
        ASSERT_NE(w, nullptr);
        // Orders listed by a lookup have the short form of an insert's answer: parents as ids and
        // none of the four lists.
        EXPECT_EQ(memberList(*w), kOrderCreateMembers);
        EXPECT_EQ(w->at("technician"), idOnly(tech));
    }
    // Users have no route for reading by id, so the record is picked out of the whole list.
    auto users = ok(get("users"));
    const json::object* u = findId(users.as_array(), tech);
    ASSERT_NE(u, nullptr);
    // This user was made in this test and only one order names it, so an exact size can be asked
    // for here.
    ASSERT_EQ(u->at("workorders").as_array().size(), 1u);
    EXPECT_EQ(u->at("workorders").as_array()[0].at("id"), json::value(id));
    EXPECT_FALSE(u->contains("password"));
    // A flow keeps no list of its work orders.
    EXPECT_FALSE(ok(readId("workorderflows", flow)).as_object().contains("workorders"));
    // A note type lists its notes.
    EXPECT_EQ(ok(readId("notetypes", noteType)).at("notes").as_array().size(), 1u);
}

TEST_F(WorkOrdersTest, UpdateRewritesFieldsButKeepsUnsetLinks) {
    auto id = order({{"number", "WO-300"}, {"enddate", "2024-06-01T00:00:00Z"}, {"status", idOnly(3)}});
    // An id in the body turns the post into an update. The body has no enddate and gives every
    // link as unset, which lets one request show how both are treated.
    auto r = ok(post("workorders", orderBody({{"id", id}, {"number", "WO-301"}, {"status", kNoId}})), 202);
    EXPECT_EQ(r.at("status"), kNoId);  // the answer is the body
    // The answer to the update only repeats the body, so the stored state has to be read again:
    // fields are overwritten, even with null, while a link that is sent unset leaves the column
    // alone. Status stays 3 although the answer said otherwise.
    auto read = ok(readId("workorders", id));
    EXPECT_EQ(read.at("number"), json::value("WO-301"));
    EXPECT_EQ(read.at("enddate"), json::value(nullptr)) << "a date left out of an update is cleared";
    EXPECT_EQ(read.at("status").at("id"), json::value(3)) << "an optional link cannot be cleared";
}

TEST_F(WorkOrdersTest, TextMembersRefuseOtherKinds) {
    // Numbers are not turned into text, neither whole nor fractional ones. A date member needs a
    // full time stamp, so the date "2024-05-01" on its own is refused like a word.
    for (auto [member, value] : std::vector<std::pair<std::string, json::value>>{
             {"meterreading", 1520.5}, {"meterreading", 12}, {"number", 7}, {"specialinstructions", true},
             {"approveddate", "yesterday"}, {"approveddate", "2024-05-01"}}) {
        SCOPED_TRACE(member + " " + json::serialize(value));
        expectError(post("workorders", orderBody({{member, value}})), 406,
                    "WorkOrder json not formatted correctly or is missing parents.");
    }
}

TEST_F(WorkOrdersTest, LinksWithoutForeignKeysAcceptAnyIdAndMakeTheOrderUnreadable) {
    // The test makes a status of its own because it deletes it later; no other record depends on
    // it.
    auto status = create("statuses", R"({"name":"Temporary"})");
    // The fuel id has no row, yet the save succeeds: of the nine links only workOrderFlowId has a
    // foreign key. The missing row is noticed when the order is loaded.
    auto id = order({{"number", "WO-400"}, {"status", idOnly(status)}, {"fuel", idOnly(987654321)}});
    ASSERT_GT(id, 0);
    expectUnreadable("workorders", "WorkOrder", id);
    // The page size is large enough to take in the order just made, and one row that cannot be
    // loaded fails the whole page with 502 instead of being left out.
    EXPECT_EQ(get("workorders?per=100000").status, 502u);
    // Only the fuel is given. The status is sent unset and therefore keeps its value, so the order
    // has two valid links and can be read again.
    ASSERT_EQ(post("workorders", orderBody({{"id", id}, {"fuel", idOnly(create("fuels", R"({"name":"LPG"})"))}}))
                  .status,
              202u);
    EXPECT_EQ(readId("workorders", id).status, 200u);
    // Deleting the status it names succeeds, and the order is unreadable again.
    EXPECT_EQ(deleteId("statuses", status).status, 200u);
    expectUnreadable("workorders", "WorkOrder", id);
    // Sending a new id is the way to get rid of a bad link, since sending it unset would keep the
    // old one.
    ASSERT_EQ(post("workorders", orderBody({{"id", id}, {"status", idOnly(1)}})).status, 202u);
    EXPECT_EQ(deleteId("workorders", id).status, 200u);

    // The flow link alone is checked.
    expectError(post("workorders", orderBody({{"workorderflow", idOnly(987654321)}})), 409,
                "Something conflicts in the database. WorkOrder cannot be saved.");
}

TEST_F(WorkOrdersTest, AttachmentsLinkOrdersAndEquipmentOncePerRow) {
    auto product = create("products", R"({"name":"Loader"})");
    auto make = create("makes", R"({"name":"Make"})");
    // The model needs a product and a make, and a piece of equipment needs the model, so they are
    // created in this order.
    auto model = create("models", R"({"name":"L-9","product":{"id":)" + str(product) + R"(},"make":{"id":)" +
                                      str(make) + "}}");
    // Creates a piece of equipment of the shared model and returns its id. Customer and parent
    // must be present but stay unset.
    auto piece = [&](const std::string& number) {
        return create("equipments", R"({"number":")" + number + R"(","model":{"id":)" + str(model) +
                                        R"(},"equipmenttype":{"id":1},"customer":{},"parent":{}})");
    };
    auto machine = piece("E-1");
    auto customer = create("customers", R"({"name":"Acme"})");
    // This order names the machine as its own equipment. The attachment made below is a second,
    // separate tie between the same two records.
    auto wo = order({{"customer", idOnly(customer)}, {"equipment", idOnly(machine)}});
    auto named = order({{"equipment", idOnly(machine)}});  // names the piece, but attaches nothing
    // The same body is posted twice to get two link rows for one pair, as no rule of the table
    // forbids a repeat.
    const std::string link = R"({"workorder":{"id":)" + str(wo) + R"(},"equipment":{"id":)" + str(machine) + "}}";
    auto created = ok(post("workorderattachments", link), 201);
    EXPECT_EQ(memberList(created), "id workorder equipment" + kCommonMembers);
    EXPECT_EQ(created.at("equipment"), idOnly(machine));
    auto first = created.at("id").as_int64();
    auto second = create("workorderattachments", link);  // the same pair again is a row of its own
    EXPECT_NE(first, second);

    auto read = ok(readId("workorders", wo));
    ASSERT_TRUE(read.is_object());
    EXPECT_EQ(memberList(read.at("customer")), "id name number isactive" + kCommonMembers);
    EXPECT_EQ(read.at("customer").at("name"), json::value("Acme"));
    EXPECT_EQ(read.at("equipment").at("number"), json::value("E-1"));
    EXPECT_EQ(read.at("equipment").at("model"), idOnly(model));
    // The list is built from the link rows but holds the equipment itself, so two rows for the
    // same machine give the machine twice.
    ASSERT_EQ(read.at("attachments").as_array().size(), 2u);
    for (auto& e : read.at("attachments").as_array()) {
        EXPECT_EQ(e.at("id"), json::value(machine));
        // Equipment read on its own has a "workorders" list. Leaving it out here ends the chain
        // from order to equipment and back.
        EXPECT_FALSE(e.as_object().contains("workorders"));
    }
    auto equipment = ok(readId("equipments", machine));
    ASSERT_TRUE(equipment.is_object());
    // The same two link rows seen from the other side list the order twice. The order called named
    // is absent, although its equipment link leads to this machine.
    ASSERT_EQ(equipment.at("workorders").as_array().size(), 2u);
    for (auto& w : equipment.at("workorders").as_array()) {
        EXPECT_EQ(w.at("id"), json::value(wo)) << "only attached orders are listed";
        EXPECT_EQ(memberList(w), kOrderCreateMembers);
    }
    auto owner = ok(readId("customers", customer));
    // A customer has no link rows: its list comes from the orders whose customer link names it, so
    // wo appears once.
    ASSERT_EQ(owner.at("workorders").as_array().size(), 1u);
    EXPECT_EQ(owner.at("workorders").as_array()[0].at("id"), json::value(wo));
    auto links = ok(get("workorderattachments"));
    auto listed = findId(links.as_array(), first);
    ASSERT_NE(listed, nullptr);
    // In a list of links both sides are loaded as records, while the answer to the insert gave
    // them as bare ids. Loading stops one level down, so the equipment's model is an id again.
    EXPECT_EQ(memberList(listed->at("workorder")), kOrderCreateMembers);
    EXPECT_EQ(listed->at("equipment").at("model"), idOnly(model));

    // The rows hold both sides; an update that points at nothing is refused and changes nothing.
    expectError(deleteId("equipments", machine), 409,
                "There was a conflict deleting Equipment.  Make sure it has not children.");
    expectError(deleteId("workorders", wo), 409,
                "There was a conflict deleting WorkOrder.  Make sure it has not children.");
    // The id makes this an update of the second link. The body is well formed, so it gets past the
    // format check and is refused by the foreign key on the equipment.
    expectError(post("workorderattachments", R"({"id":)" + str(second) + R"(,"workorder":{"id":)" + str(wo) +
                                                 R"(},"equipment":{"id":987654321}})"),
                409, "Something conflicts in the database. WorkOrderAttachment cannot be saved.");
    expectError(post("workorderattachments", R"({"workorder":{"id":)" + str(wo) + "}}"), 406,
                "WorkOrderAttachment json not formatted correctly or is missing parents.");
    // The delete answers with the loaded equipment, not only with its id. The lists on both sides
    // then shrink from two entries to one.
    auto gone = ok(deleteId("workorderattachments", second));
    EXPECT_EQ(gone.at("equipment").at("number"), json::value("E-1"));
    EXPECT_EQ(ok(readId("workorders", wo)).at("attachments").as_array().size(), 1u);
    EXPECT_EQ(ok(readId("equipments", machine)).at("workorders").as_array().size(), 1u);

    // A piece of equipment that cannot be read makes the orders that load it unreadable.
    svc().sql().query(R"(UPDATE equipment SET "modelId" = NULL WHERE id = $1)", {str(machine)});
    // The order's link to the machine is intact, but the machine no longer loads because its
    // required model is missing, and the failure passes up to the order.
    expectUnreadable("workorders", "WorkOrder", named);
    // The model has to be put back before the remaining steps, since wo and named both load this
    // machine.
    svc().sql().query(R"(UPDATE equipment SET "modelId" = $2 WHERE id = $1)", {str(machine), str(model)});
    EXPECT_EQ(readId("workorders", named).status, 200u);

    // The customer link holds nothing: its customer goes, and the order cannot be loaded until repointed.
    EXPECT_EQ(deleteId("customers", customer).status, 200u);
    // No foreign key checks customerId, so the customer could be deleted while the order still
    // held its id; loading that id now finds nothing.
    expectUnreadable("workorders", "WorkOrder", wo);
    ASSERT_EQ(post("workorders", orderBody({{"id", wo}, {"customer", idOnly(create("customers", R"({"name":"B"})"))},
                                            {"equipment", idOnly(machine)}}))
                  .status,
              202u);
    // The link row must go first, because its foreign keys hold both the order and the machine.
    EXPECT_EQ(deleteId("workorderattachments", first).status, 200u);
    EXPECT_EQ(deleteId("workorders", wo).status, 200u);
    EXPECT_EQ(deleteId("workorders", named).status, 200u);
    EXPECT_EQ(deleteId("equipments", machine).status, 200u);
}

// ---- the records below a work order ---------------------------------------------------------------------

TEST_F(WorkOrdersTest, SegmentsLoadTheirRecordsButNotTheirParents) {
    auto wo = order();
    auto seg = segment(wo);
    auto fluid = create("fluids", R"({"name":"Hydraulic"})");
    auto viscosity = create("viscosities", R"({"name":"ISO 46"})");
    // Puts a further part behind the segment link, so the text passed in must start with a comma
    // or be empty: bodyWith(",\"name\":\"S1\"") gives an object with a segment and a name.
    auto bodyWith = [&](const std::string& more) { return "{\"segment\":{\"id\":" + str(seg) + "}" + more + "}"; };
    auto sample = create("oilsamples", bodyWith(R"(,"name":"S1","meterreading":1520.5)"));
    auto use = create("consumptions", bodyWith(R"(,"fluid":{"id":)" + str(fluid) + R"(},"viscosity":{"id":)" +
                                               str(viscosity) + R"(},"quantity":2.5)"));

    auto read = ok(readId("workordersegments", seg));
    ASSERT_TRUE(read.is_object());
    // Reading a segment from its own collection gives four lists that stand after the two parents.
    // The form inside a work order has only "inspections".
    EXPECT_EQ(memberList(read), "id workorder segment parts inspections samples consumptions" + kCommonMembers);
    // The parents stay bare ids here, while the records below the segment are loaded; a child's
    // parents are loaded when the child itself is read.
    EXPECT_EQ(read.at("workorder"), idOnly(wo));
    EXPECT_EQ(read.at("segment"), idOnly(segmentKind()));
    EXPECT_EQ(read.at("parts"), json::array());
    ASSERT_EQ(read.at("samples").as_array().size(), 1u);
    // The sample points back to its segment by id only, so the loaded lists do not turn into a
    // circle.
    EXPECT_EQ(read.at("samples").as_array()[0].at("segment"), idOnly(seg));
    EXPECT_EQ(number(read.at("samples").as_array()[0].at("meterreading")), 1520.5);
    ASSERT_EQ(read.at("consumptions").as_array().size(), 1u);
    EXPECT_EQ(read.at("consumptions").as_array()[0].at("fluid"), idOnly(fluid));

    // A segment loaded as a child record's parent comes without lists.
    auto c = ok(readId("consumptions", use));
    // Here the segment is the parent that gets loaded, so it has its own two links but no lists,
    // not even the empty "inspections".
    EXPECT_EQ(memberList(c.at("segment")), "id workorder segment" + kCommonMembers);
    EXPECT_EQ(c.at("fluid").at("name"), json::value("Hydraulic"));
    EXPECT_EQ(c.at("viscosity").at("name"), json::value("ISO 46"));

    // Children members in a body are ignored, the answer of a create has none, and both parents are required.
    auto posted = ok(post("workordersegments", R"({"workorder":{"id":)" + str(wo) + R"(},"segment":{"id":)" +
                                                   str(segmentKind()) + R"(},"parts":[{"qtyissued":1}]})"),
                     201);
    EXPECT_EQ(memberList(posted), "id workorder segment" + kCommonMembers);
    auto fresh = posted.at("id").as_int64();
    // The count in the table shows that the part in the body was not stored, which the answer
    // alone would not prove.
    EXPECT_EQ(sqlValue(R"(SELECT count(*) FROM "workOrderParts" WHERE "workOrderSegmentId" = $1)", fresh), "0");
    // The id makes this an update, and it too needs both parents; leaving out the segment is a
    // format error and not a request to keep the old link.
    expectError(post("workordersegments", R"({"id":)" + str(fresh) + R"(,"workorder":{"id":)" + str(wo) + "}}"), 406,
                "WorkOrderSegment json not formatted correctly or is missing parents.");
    // Both parents are present and well formed, so this request reaches the database, where the
    // foreign key on the work order refuses it.
    expectError(post("workordersegments", R"({"workorder":{"id":987654321},"segment":{"id":1}})"), 409,
                "Something conflicts in the database. WorkOrderSegment cannot be saved.");
    auto gone = ok(deleteId("workordersegments", fresh));
    // The answer to a delete has the loaded form with its four lists, unlike the answer to the
    // insert.
    EXPECT_EQ(memberList(gone), "id workorder segment parts inspections samples consumptions" + kCommonMembers);

    // Records below a segment hold it, and a segment kind that a segment names, in place.
    expectError(deleteId("workordersegments", seg), 409,
                "There was a conflict deleting WorkOrderSegment.  Make sure it has not children.");
    // The sample and the consumption are the two rows that hold the segment. Until they are gone
    // it cannot be deleted.
    EXPECT_EQ(deleteId("oilsamples", sample).status, 200u);
    EXPECT_EQ(deleteId("consumptions", use).status, 200u);
    // The records below the segment are gone, but the segment itself still names this kind and the
    // work order, so both of these deletes are refused.
    expectError(deleteId("segments", segmentKind()), 409,
                "There was a conflict deleting Segment.  Make sure it has not children.");
    expectError(deleteId("workorders", wo), 409,
                "There was a conflict deleting WorkOrder.  Make sure it has not children.");
    // Deleting goes from the bottom up: the segment releases its work order, which can then go as
    // well.
    EXPECT_EQ(deleteId("workordersegments", seg).status, 200u);
    EXPECT_EQ(deleteId("workorders", wo).status, 200u);
}

TEST_F(WorkOrdersTest, NumbersKeepTheirKind) {
    auto seg = segment(order());
    auto fluid = create("fluids", R"({"name":"Coolant"})");
    auto viscosity = create("viscosities", R"({"name":"Thin"})");
    auto part = create("parts", R"({"name":"Gasket"})");
    // A consumption needs all three links, so they are kept as one piece of text and only the
    // quantity changes from case to case.
    const std::string links = R"("segment":{"id":)" + str(seg) + R"(},"fluid":{"id":)" + str(fluid) +
                              R"(},"viscosity":{"id":)" + str(viscosity) + "}";

    // A consumption's quantity is rounded to 32 bits when read and answered as that value ever after.
    struct Quantity {
        std::string sent;
        float held;
    };
    // 2.5 and -7 fit a 32-bit float exactly. 0.1 does not: its nearest float is
    // 0.10000000149011612 when written as a double, and 1.23456789 loses its last digits in the
    // same way.
    for (auto& q : std::vector<Quantity>{{"2.5", 2.5f}, {"1.23456789", 1.23456789f}, {"0.1", 0.1f}, {"-7", -7.0f}}) {
        SCOPED_TRACE(q.sent);
        auto created = ok(post("consumptions", "{" + links + ",\"quantity\":" + q.sent + "}"), 201);
        ASSERT_TRUE(created.is_object());
        auto id = created.at("id").as_int64();
        // Both sides are compared as floats, so the check holds however many digits the answer
        // writes.
        EXPECT_EQ(static_cast<float>(number(created.at("quantity"))), q.held);
        auto read = ok(readId("consumptions", id));
        EXPECT_EQ(read.at("quantity"), created.at("quantity"));
        // The column is double precision but holds the rounded value. For 0.1 the float is widened
        // again on the way into doubleText, so the expected text is 0.10000000149011612 and not
        // 0.1.
        EXPECT_EQ(sqlValue("SELECT quantity FROM consumption WHERE id = $1", id), doubleText(q.held));
    }
    // A 32-bit float ends near 3.4e38, so 3.5e38 and -1e39 are out of range although a double
    // could hold them. 1e400 is too large even for a double. The last two are not numbers.
    for (auto bad : {"3.5e38", "-1e39", "1e400", "\"2.5\"", "true"}) {
        SCOPED_TRACE(bad);
        expectError(post("consumptions", "{" + links + ",\"quantity\":" + bad + "}"), 406,
                    "Consumption json not formatted correctly or is missing parents.");
    }

    // Work-order part quantities and oil-sample readings are plain double-precision numbers.
    auto p = create("workorderparts", R"({"part":{"id":)" + str(part) + R"(},"segment":{"id":)" + str(seg) +
                                          R"(},"qtyissued":4,"qtyreturned":1.5,"refdocnumber":"D-1"})");
    auto parts = ok(get("workorderparts"));
    auto* listedPart = findId(parts.as_array(), p);
    ASSERT_NE(listedPart, nullptr);
    // The same part is checked as read by id and as found in the list, since both ways load its
    // two parents.
    for (auto& r : {ok(readId("workorderparts", p)), json::value(*listedPart)}) {
        EXPECT_EQ(number(r.at("qtyissued")), 4.0);
        EXPECT_EQ(number(r.at("qtyreturned")), 1.5);
        EXPECT_EQ(r.at("part").at("name"), json::value("Gasket"));
        EXPECT_EQ(r.at("segment").at("id"), json::value(seg));
    }
    // The third way to the part is through its segment. The segment was made in this test, so
    // exactly one part is expected.
    auto inSegment = ok(readId("workordersegments", seg)).at("parts").as_array();
    ASSERT_EQ(inSegment.size(), 1u);
    EXPECT_EQ(number(inSegment[0].at("qtyreturned")), 1.5);
    auto sample = create("oilsamples", R"({"segment":{"id":)" + str(seg) +
                                           R"(},"meterreading":1520.5,"previousmeterreading":-3,"hoursonoil":0.1,)"
                                           R"("oilchanged":true,"sortorder":2})");
    auto s = ok(readId("oilsamples", sample));
    EXPECT_EQ(number(s.at("meterreading")), 1520.5);
    EXPECT_EQ(number(s.at("previousmeterreading")), -3.0);
    // No rounding to 32 bits takes place here: 0.1 comes back equal to the double 0.1, unlike a
    // consumption's quantity.
    EXPECT_EQ(number(s.at("hoursonoil")), 0.1);
    // A reading left out of the body is stored as NULL and answered as null, not as 0.
    EXPECT_EQ(s.at("oiladded"), json::value(nullptr));
    EXPECT_EQ(s.at("oilchanged"), json::value(true));

    struct Bad {
        std::string path, entity, member;
    };
    // Each case has one bad member: a number in quotes, a value beyond the range of a double, a
    // number where text is wanted, text where a boolean is wanted, or a fraction for the whole
    // number sortorder.
    for (auto& b : std::vector<Bad>{{"workorderparts", "WorkOrderPart", R"("qtyissued":"4")"},
                                    {"workorderparts", "WorkOrderPart", R"("qtyreturned":1e400)"},
                                    {"workorderparts", "WorkOrderPart", R"("refdocnumber":12)"},
                                    {"oilsamples", "OilSample", R"("meterreading":1e400)"},
                                    {"oilsamples", "OilSample", R"("oilchanged":"yes")"},
                                    {"oilsamples", "OilSample", R"("sortorder":1.5)"},
                                    {"oilsamples", "OilSample", R"("unit":3)"}}) {
        SCOPED_TRACE(b.member);
        // The body names a valid part and a valid segment, so one form serves both collections and
        // the refusal can be put down to the added member.
        std::string body = R"({"part":{"id":)" + str(part) + R"(},"segment":{"id":)" + str(seg) + "}," + b.member + "}";
        expectError(post(b.path, body), 406, b.entity + " json not formatted correctly or is missing parents.");
    }
}

TEST_F(WorkOrdersTest, SignatureBytesComeBackUnchanged) {
    auto wo = order();
    // Adds the given members behind the two valid parents. The text passed in must start with a
    // comma.
    auto body = [&](const std::string& more) {
        return R"({"workorder":{"id":)" + str(wo) + R"(},"signaturetype":{"id":2})" + more + "}";
    };
    struct Bytes {
        std::string base64, hex;
    };
    // The first value contains a zero byte and bytes above 7f, which would not survive being
    // handled as text. The second is empty, and the third ends in a single padding sign.
    for (auto& b : std::vector<Bytes>{{"AAH+/3NpZw==", "0001feff736967"}, {"", ""}, {"YWI=", "6162"}}) {
        SCOPED_TRACE(b.base64);
        auto created = ok(post("signatures", body(R"(,"name":"","type":"","data":")" + b.base64 + "\"")), 201);
        ASSERT_TRUE(created.is_object());
        auto id = created.at("id").as_int64();
        EXPECT_EQ(created.at("data"), json::value(b.base64));
        EXPECT_EQ(created.at("name"), json::value(""));
        EXPECT_EQ(sqlValue("SELECT encode(data, 'hex') FROM signature WHERE id = $1", id), b.hex);
        // Empty data must be stored as zero bytes and not as NULL. The hex text cannot settle that
        // for the empty case, so the column is asked directly.
        EXPECT_EQ(sqlValue("SELECT (data IS NOT NULL)::text FROM signature WHERE id = $1", id), "true");
        auto read = ok(readId("signatures", id));
        EXPECT_EQ(read.at("data"), json::value(b.base64));
        // The signature's work order is loaded with its fields and parent ids but without its
        // lists, or it would include this signature again.
        EXPECT_EQ(memberList(read.at("workorder")), kOrderCreateMembers);
        EXPECT_EQ(read.at("signaturetype").at("name"), json::value("Customer"));
        // An update must carry the three fields again.
        expectError(post("signatures", body(",\"id\":" + str(id) + R"(,"name":"N","type":"T")")), 406,
                    "Signature json not formatted correctly or is missing parents.");
        EXPECT_EQ(deleteId("signatures", id).status, 200u);
    }
    // The data must be base64 with its padding and the standard alphabet: "YWJ" and "YQ" lack
    // padding, "$" is no base64 sign, and "-_8=" uses the signs of the URL form. The others leave
    // out a field or send the wrong kind. An empty string is allowed for name and type, null is
    // not.
    for (auto more : {R"(,"name":"N","type":"T","data":"YWJ")", R"(,"name":"N","type":"T","data":"YW$=")",
                      R"(,"name":"N","type":"T","data":"-_8=")", R"(,"name":"N","type":"T","data":"YQ")",
                      R"(,"name":"N","type":"T","data":[1,2])", R"(,"name":"N","type":"T","data":null)",
                      R"(,"name":"N","type":"T")", R"(,"type":"T","data":"")", R"(,"name":null,"type":"T","data":"")",
                      R"(,"name":"N","type":5,"data":"")"}) {
        SCOPED_TRACE(more);
        expectError(post("signatures", body(more)), 406, "Signature json not formatted correctly or is missing parents.");
    }
    // The fields are valid this time, so the request passes the format check; it is the foreign
    // key on the signature type that answers 409.
    expectError(post("signatures", R"({"workorder":{"id":)" + str(wo) +
                                       R"(},"signaturetype":{"id":987654321},"name":"N","type":"T","data":""})"),
                409, "Something conflicts in the database. Signature cannot be saved.");
}

TEST_F(WorkOrdersTest, SignaturesOutliveTheirWorkOrder) {
    auto wo = order({{"number", "WO-500"}});
    auto sig = create("signatures", R"({"workorder":{"id":)" + str(wo) +
                                        R"(},"signaturetype":{"id":1},"name":"N","type":"T","data":"AA=="})");
    // Only signatures name it, and they do not hold it.
    auto gone = ok(deleteId("workorders", wo));
    // The lists in the answer to the delete show the order as it was before it went, with its
    // signature.
    ASSERT_EQ(gone.at("signatures").as_array().size(), 1u);
    EXPECT_EQ(gone.at("signatures").as_array()[0].at("id"), json::value(sig));
    // The column keeps the id of the deleted order: nothing clears it and nothing deletes the
    // signature with it.
    EXPECT_EQ(sqlValue(R"(SELECT "workOrderId" FROM signature WHERE id = $1)", sig), str(wo));
    // One signature whose work order is missing fails the whole list, not only its own entry.
    expectListFails("signatures");
    expectUnreadable("signatures", "Signature", sig);
    // Pointing it at a work order that exists makes it readable again.
    auto other = order();
    // The update sends name, type and data again, because a signature is not accepted without them
    // even when only the link is to change.
    ASSERT_EQ(post("signatures", R"({"id":)" + str(sig) + R"(,"workorder":{"id":)" + str(other) +
                                     R"(},"signaturetype":{"id":1},"name":"N","type":"T","data":"AA=="})")
                  .status,
              202u);
    EXPECT_EQ(get("signatures").status, 200u);
    EXPECT_EQ(deleteId("signatures", sig).status, 200u);
}

TEST_F(WorkOrdersTest, ForeignKeysRefuseDeletesAndDanglingSaves) {
    auto wo = order();
    auto seg = segment(wo);
    auto noteType = create("notetypes", R"({"name":"Held"})");
    auto part = create("parts", R"({"name":"Held part"})");
    auto fluid = create("fluids", R"({"name":"Held fluid"})");
    auto viscosity = create("viscosities", R"({"name":"Held viscosity"})");
    auto flow = create("workorderflows", R"({"name":"Held flow"})");
    auto signatureType = create("signaturetypes", R"({"name":"Witness"})");
    // The flow needs an order that names it. This is a second order, so wo is held by its own
    // records alone.
    auto flowed = order({{"workorderflow", idOnly(flow)}});
    // The note is tied to the order and the note type; inspection and item are optional but must
    // be present as objects.
    auto note = create("notes", R"({"inspection":{},"item":{},"type":{"id":)" + str(noteType) +
                                    R"(},"workorder":{"id":)" + str(wo) + "}}");
    auto p = create("workorderparts", R"({"part":{"id":)" + str(part) + R"(},"segment":{"id":)" + str(seg) + "}}");
    auto c = create("consumptions", R"({"segment":{"id":)" + str(seg) + R"(},"fluid":{"id":)" + str(fluid) +
                                        R"(},"viscosity":{"id":)" + str(viscosity) + "}}");
    auto s = create("signatures", R"({"workorder":{"id":)" + str(wo) + R"(},"signaturetype":{"id":)" +
                                      str(signatureType) + R"(},"name":"N","type":"T","data":""})");

    // Each entry is named by at least one row created above. The work order is held by its segment
    // and its note, but not by its signature, whose link has no foreign key.
    const std::vector<std::tuple<std::string, std::string, std::int64_t>> held = {
        {"notetypes", "NoteType", noteType},   {"parts", "Part", part},
        {"fluids", "Fluid", fluid},            {"viscosities", "Viscosity", viscosity},
        {"workorderflows", "WorkOrderFlow", flow}, {"signaturetypes", "SignatureType", signatureType},
        {"workorders", "WorkOrder", wo},
    };
    for (auto& [path, entity, id] : held) {
        SCOPED_TRACE(path);
        expectError(deleteId(path, id), 409, "There was a conflict deleting " + entity + ".  Make sure it has not children.");
        // Reading the record again shows that the refused delete left it in place.
        EXPECT_EQ(readId(path, id).status, 200u);
    }

    // The bodies are complete, and exactly one link in each leads to an id without a row. That is
    // what separates this 409 from the 406 for a missing or malformed parent.
    const std::vector<std::tuple<std::string, std::string, std::string>> dangling = {
        {"notes", "Note", R"({"type":{"id":987654321},"workorder":{},"inspection":{},"item":{}})"},
        {"notes", "Note",
         R"({"type":{"id":)" + str(noteType) + R"(},"workorder":{"id":987654321},"inspection":{},"item":{}})"},
        {"workorderparts", "WorkOrderPart", R"({"part":{"id":987654321},"segment":{"id":)" + str(seg) + "}}"},
        {"oilsamples", "OilSample", R"({"segment":{"id":987654321}})"},
        {"consumptions", "Consumption",
         R"({"segment":{"id":)" + str(seg) + R"(},"fluid":{"id":987654321},"viscosity":{"id":)" + str(viscosity) + "}}"},
    };
    for (auto& [path, entity, body] : dangling) {
        SCOPED_TRACE(body);
        expectError(post(path, body), 409, "Something conflicts in the database. " + entity + " cannot be saved.");
    }
    // A note without a work order, and an update that cannot clear a note's link.
    auto loose = ok(post("notes", R"({"type":{"id":)" + str(noteType) +
                                      R"(},"workorder":{"id":null},"inspection":{},"item":{},"filepath":"/x"})"),
                    201);
    EXPECT_EQ(loose.at("workorder"), kNoId);
    // The read confirms that NULL was stored, and that a note without a work order can still be
    // loaded.
    EXPECT_EQ(ok(readId("notes", loose.at("id").as_int64())).at("workorder"), kNoId);
    auto cleared = ok(post("notes", R"({"id":)" + str(note) + R"(,"text":"Moved","type":{"id":)" + str(noteType) +
                                        R"(},"workorder":{"id":null},"inspection":{},"item":{}})"),
                      202);
    // As with work orders, the answer repeats the body. It shows the link as unset while the row
    // still has it, so the note is read again below.
    EXPECT_EQ(cleared.at("workorder"), kNoId);
    auto kept = ok(readId("notes", note));
    EXPECT_EQ(kept.at("text"), json::value("Moved"));
    EXPECT_EQ(kept.at("workorder").at("id"), json::value(wo));
    EXPECT_EQ(kept.at("type").at("name"), json::value("Held"));

    // The order of this list matters: notes, parts and consumptions go before the segment, the
    // segment before its work order, and the second order before the flow it names. The note type
    // comes last, after both notes are gone.
    for (auto [path, id] : std::vector<std::pair<std::string, std::int64_t>>{
             {"notes", note}, {"notes", loose.at("id").as_int64()}, {"workorderparts", p}, {"consumptions", c},
             {"signatures", s}, {"workordersegments", seg}, {"workorders", wo}, {"workorders", flowed},
             {"workorderflows", flow}, {"notetypes", noteType}})
        EXPECT_EQ(deleteId(path, id).status, 200u) << path;
}

// ---- the page of work orders ----------------------------------------------------------------------------

class WorkOrderPagesTest : public WorkOrdersTest {};

// The totals below are exact, so the database must hold no work orders but the twelve made here. A
// test added to this class must not leave any behind.
TEST_F(WorkOrderPagesTest, PagesAreCutFromTheOrdersById) {
    std::vector<std::int64_t> ids;
    // Orders are created one after another, so their ids rise and ids[0] belongs to "P-1". The
    // expected pages are cut from this vector.
    for (int i = 1; i <= 12; ++i) ids.push_back(order({{"number", "P-" + std::to_string(i)}}));
    auto page = [&](const std::string& query) { return ok(get("workorders" + query)); };
    auto idsOf = [](const json::value& p) {
        std::vector<std::int64_t> out;
        for (auto& v : p.at("items").as_array()) out.push_back(v.at("id").as_int64());
        return out;
    };
    // Builds the metadata a page should report, to be compared as a whole object.
    auto meta = [](std::int64_t page, std::int64_t per, std::int64_t total) {
        return json::value(json::object{{"page", page}, {"per", per}, {"total", total}});
    };

    auto first = page("");
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(memberList(first), "items metadata");
    EXPECT_EQ(memberList(first.at("metadata")), "page per total");
    // Without a query the service uses page 1 with 10 rows; total counts all twelve orders and not
    // just those on the page.
    EXPECT_EQ(first.at("metadata"), meta(1, 10, 12));
    EXPECT_EQ(idsOf(first), std::vector<std::int64_t>(ids.begin(), ids.begin() + 10));
    // Entries on a page have the same full form as an order read by id, lists included.
    EXPECT_EQ(memberList(first.at("items").as_array()[0]), kOrderLoadedMembers);

    struct Case {
        std::string query;
        std::int64_t page, per;
        std::vector<std::int64_t> items;
    };
    // Values below 1 are raised to 1: "page=4&per=0" becomes four pages of one row, so three rows
    // are skipped and ids[3] is left. Page 3 skips 20 of 12 rows and is empty, not an error.
    // Unknown parameters are ignored. In the last case (2 - 1) * 9223372036854775807 rows are
    // skipped, which still fits 64 bits.
    const std::vector<Case> cases = {
        {"?page=2", 2, 10, {ids[10], ids[11]}},
        {"?page=0&per=5", 1, 5, {ids[0], ids[1], ids[2], ids[3], ids[4]}},
        {"?page=-3&per=-1", 1, 1, {ids[0]}},
        {"?page=4&per=0", 4, 1, {ids[3]}},
        {"?page=3", 3, 10, {}},
        {"?per=1000&other=x", 1, 1000, ids},
        {"?page=2&per=9223372036854775807", 2, INT64_MAX, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto p = page(c.query);
        ASSERT_TRUE(p.is_object());
        // The metadata reports the values after they were raised, not the ones that were sent, and
        // the total is 12 even on an empty page.
        EXPECT_EQ(p.at("metadata"), meta(c.page, c.per, 12));
        EXPECT_EQ(idsOf(p), c.items);
    }
    // A value must be a whole number in plain digits: words, fractions, an empty value and "1e2"
    // fail, and so does the last one, which is larger than 64 bits can hold.
    for (auto bad : {"?page=abc", "?per=1.5", "?page=", "?page=1e2", "?per=99999999999999999999"}) {
        SCOPED_TRACE(bad);
        expectListFails(std::string("workorders") + bad);
    }
    // Here the number of rows to skip would be (3 - 1) * 9223372036854775807, which no longer fits
    // a signed 64-bit number. It gets an answer of its own instead of a wrapped offset.
    expectError(get("workorders?page=3&per=9223372036854775807"), 400,
                "The requested page lies beyond the end of any list.");
    // The same limit is reached from the other side, with a huge page number and a small page
    // size: (9223372036854775807 - 1) * 2.
    expectError(get("workorders?page=9223372036854775807&per=2"), 400,
                "The requested page lies beyond the end of any list.");

    // A row that cannot be loaded breaks its own page only.
    svc().sql().query(R"(UPDATE "workOrder" SET "priorityId" = 987654321 WHERE id = $1)", {str(ids[11])});
    // Page 1 loads only its own ten rows and never meets the bad one, while the total still counts
    // it.
    EXPECT_EQ(page("").at("metadata"), meta(1, 10, 12));
    expectListFails("workorders?page=2");
    // The update puts a priority that exists in place of the bad id, after which the second page
    // loads again.
    ASSERT_EQ(post("workorders", orderBody({{"id", ids[11]}, {"priority", idOnly(4)}})).status, 202u);
    EXPECT_EQ(idsOf(page("?page=2")), (std::vector<std::int64_t>{ids[10], ids[11]}));
}

// ---- column replacements on filled tables ---------------------------------------------------------------

class WorkOrderColumnsTest : public ServiceTest {
protected:
    // Takes the step back by hand and forgets it, so that the next start applies it again as the service does.
    static void unapply(const fw::orm::Migration& m) {
        // Both halves are needed. Without the revert, the next start would run the step on a table
        // that already has its result; without deleting the log row, it would take the step as
        // done and skip it.
        runStatements(svc().sql(), m.revert());
        svc().sql().query(R"(DELETE FROM "_migration_log" WHERE "name" = $1)", {m.name});
    }
    // Starts the service once more on the same database. Printing the routes applies missing steps
    // on the way, and the status tells whether that worked.
    static RunResult restart() { return runService(&svc().database(), {"routes"}); }
    static std::string logged(const std::string& name) {
        // The count comes back as text, so callers compare it with "0" or "1".
        return svc().sql().scalar(R"(SELECT count(*) FROM "_migration_log" WHERE "name" = $1)", {name});
    }
};

TEST_F(WorkOrderColumnsTest, SegmentLinksKeepTheirValuesOrTheStepFails) {
    auto& sql = svc().sql();
    // The rows are written by SQL, not through the service, which allows values that its checks
    // would turn down.
    auto wo = sql.scalar(R"(INSERT INTO "workOrder" ("number") VALUES ('C-1') RETURNING id)");
    auto kind = sql.scalar("SELECT max(id) FROM segment");
    auto seg = sql.scalar(R"(INSERT INTO "workOrderSegment" ("workOrderId", "segmentId") VALUES ($1, $2) RETURNING id)",
                          {wo, kind});
    auto m = mdlWorkOrderSegment::Mod1();

    unapply(m);
    // The column list is the same before and after the step, because both forms have the links at
    // the end. The foreign keys checked next are what tells the two states apart.
    EXPECT_EQ(columnsOf(sql, "workOrderSegment"), "id:bigint" + kCommonColumns + " workOrderId:bigint segmentId:bigint");
    EXPECT_EQ(foreignKeysOf(sql, "workOrderSegment"), ForeignKeys{});
    // Joining both links into one text also shows a swap of the two columns, as long as the ids
    // differ.
    EXPECT_EQ(sql.scalar(R"(SELECT "workOrderId" || ':' || "segmentId" FROM "workOrderSegment" WHERE id = $1)", {seg}),
              wo + ":" + kind);
    auto r = restart();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(columnsOf(sql, "workOrderSegment"), "id:bigint" + kCommonColumns + " workOrderId:bigint segmentId:bigint");
    EXPECT_EQ(foreignKeysOf(sql, "workOrderSegment"),
              (ForeignKeys{"workOrderId->workOrder.id", "segmentId->segment.id"}));
    // The step makes the columns anew, so equal values here mean that it carried them over from
    // the old ones.
    EXPECT_EQ(sql.scalar(R"(SELECT "workOrderId" || ':' || "segmentId" FROM "workOrderSegment" WHERE id = $1)", {seg}),
              wo + ":" + kind);

    // A link that names no row cannot be carried: the start fails and the table stays as it was.
    unapply(m);
    // This insert is possible only while the step is taken back, since the foreign key would
    // refuse a work order that does not exist.
    auto bad = sql.scalar(
        R"(INSERT INTO "workOrderSegment" ("workOrderId", "segmentId") VALUES (987654321, $1) RETURNING id)", {kind});
    r = restart();
    // Adding the foreign key fails on the bad row, and the start ends with an error instead of
    // serving a half-changed schema.
    EXPECT_NE(r.status, 0) << r.output;
    // The step must leave no trace: it is not logged, there are no keys and no changed columns,
    // and the bad row is still there. A log entry here would keep later starts from trying again.
    EXPECT_EQ(logged(m.name), "0");
    EXPECT_EQ(foreignKeysOf(sql, "workOrderSegment"), ForeignKeys{});
    EXPECT_EQ(columnsOf(sql, "workOrderSegment"), "id:bigint" + kCommonColumns + " workOrderId:bigint segmentId:bigint");
    EXPECT_EQ(sql.scalar(R"(SELECT count(*) FROM "workOrderSegment" WHERE "workOrderId" = 987654321)"), "1");
    // Removing the one bad row is all the repair it takes; the next start applies the step, and
    // the good row still has its work order.
    sql.query(R"(DELETE FROM "workOrderSegment" WHERE id = $1)", {bad});
    r = restart();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(logged(m.name), "1");
    EXPECT_EQ(sql.scalar(R"(SELECT "workOrderId" FROM "workOrderSegment" WHERE id = $1)", {seg}), wo);
}

TEST_F(WorkOrderColumnsTest, ConsumptionLinksAndNotePathsKeepTheirValues) {
    auto& sql = svc().sql();
    auto wo = sql.scalar(R"(INSERT INTO "workOrder" ("number") VALUES ('C-2') RETURNING id)");
    auto seg = sql.scalar(R"(INSERT INTO "workOrderSegment" ("workOrderId", "segmentId") VALUES ($1, $2) RETURNING id)",
                          {wo, sql.scalar("SELECT min(id) FROM segment")});
    auto fluid = sql.scalar(R"(INSERT INTO fluid (name) VALUES ('F') RETURNING id)");
    auto viscosity = sql.scalar(R"(INSERT INTO viscosity (name) VALUES ('V') RETURNING id)");
    // The consumption names its fluid and viscosity under the column names that exist after the
    // step, so it has to be written before the step is taken back.
    auto use = sql.scalar(R"(INSERT INTO consumption ("workOrderSegmentId", "fluidId", "viscosityId", quantity)
                             VALUES ($1, $2, $3, 2.5) RETURNING id)",
                          {seg, fluid, viscosity});
    auto noteType = sql.scalar(R"(INSERT INTO "noteType" (name) VALUES ('N') RETURNING id)");
    auto note = sql.scalar(R"(INSERT INTO note ("noteTypeId", "filePath") VALUES ($1, '/srv/a.pdf') RETURNING id)",
                           {noteType});
    // Works only while the step is applied, since the two columns have other names when it is
    // taken back.
    auto links = [&] {
        return sql.scalar(R"(SELECT "fluidId" || ':' || "viscosityId" FROM consumption WHERE id = $1)", {use});
    };

    // The two steps change different tables. Both are taken back first, so a single restart has to
    // apply them together.
    unapply(mdlConsumption::Mod1());
    unapply(mdlNote::Mod1());
    EXPECT_EQ(columnsOf(sql, "consumption"), "id:bigint workOrderSegmentId:bigint quantity:double precision "
                                             "sortOrder:bigint" + kCommonColumns + " fluid:bigint viscosity:bigint");
    // Unlike the segment links, the old consumption columns have foreign keys of their own, and
    // these must come back with them.
    EXPECT_EQ(foreignKeysOf(sql, "consumption"), (ForeignKeys{"workOrderSegmentId->workOrderSegment.id",
                                                              "fluid->fluid.id", "viscosity->viscosity.id"}));
    EXPECT_EQ(sql.scalar(R"(SELECT fluid || ':' || viscosity FROM consumption WHERE id = $1)", {use}),
              fluid + ":" + viscosity);
    // The older column is named all in lower case and needs no quotes. The new one needs them,
    // because PostgreSQL folds unquoted names to lower case.
    EXPECT_EQ(sql.scalar(R"(SELECT filepath FROM note WHERE id = $1)", {note}), "/srv/a.pdf");
    auto r = restart();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(links(), fluid + ":" + viscosity);
    // The keys must now start from the new columns; one left on an old name would show up here as
    // a difference.
    EXPECT_EQ(foreignKeysOf(sql, "consumption"), (ForeignKeys{"workOrderSegmentId->workOrderSegment.id",
                                                              "fluidId->fluid.id", "viscosityId->viscosity.id"}));
    EXPECT_EQ(sql.scalar(R"(SELECT "filePath" FROM note WHERE id = $1)", {note}), "/srv/a.pdf");
}

TEST_F(WorkOrderColumnsTest, MeterReadingsTurnToTextAndBackWhileTheyAreNumbers) {
    auto& sql = svc().sql();
    auto wo = sql.scalar(R"(INSERT INTO "workOrder" ("meterReading") VALUES ('1520.5') RETURNING id)");
    // The cast to text lets the same query read the column in both of its types.
    auto reading = [&] { return sql.scalar(R"(SELECT "meterReading"::text FROM "workOrder" WHERE id = $1)", {wo}); };
    // Reads the column's type from the catalogue. The table name is in double quotes inside the
    // literal because regclass folds unquoted names to lower case as well.
    auto type = [&] {
        return sql.scalar("SELECT format_type(atttypid, atttypmod) FROM pg_attribute "
                          "WHERE attrelid = '\"workOrder\"'::regclass AND attname = 'meterReading'");
    };
    auto m = mdlWorkOrder::Mod2();
    unapply(m);
    EXPECT_EQ(type(), "double precision");
    // 1520.5 can be held exactly as a double, so it is the same text in both directions.
    EXPECT_EQ(reading(), "1520.5");
    // Applied again on its own, the step forms the last batch, which the migrate command takes back.
    auto r = restart();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(type(), "text");
    EXPECT_EQ(reading(), "1520.5");
    // The migrate command takes back a whole batch. The batch must therefore contain this step
    // alone, or the revert below would undo others with it.
    EXPECT_EQ(sql.scalar(R"(SELECT count(*) FROM "_migration_log" WHERE batch = (SELECT max(batch) FROM "_migration_log"))"),
              "1");

    // This is legal in a text column but has no value as a number, so the way back to double
    // precision is blocked.
    auto text = sql.scalar(R"(INSERT INTO "workOrder" ("meterReading") VALUES ('n/a') RETURNING id)");
    auto refused = runService(&svc().database(), {"migrate", "--revert"}, {}, "y\n");
    // The refused revert changes nothing: the column stays text, the step stays logged and the row
    // keeps its value. A lost log entry would make the next start apply the step a second time.
    EXPECT_NE(refused.status, 0) << refused.output;
    EXPECT_EQ(type(), "text");
    EXPECT_EQ(logged(m.name), "1");
    EXPECT_EQ(sql.scalar(R"(SELECT "meterReading" FROM "workOrder" WHERE id = $1)", {text}), "n/a");

    // With that row gone, the remaining readings are numbers or NULL, and the same command goes
    // through.
    sql.query(R"(DELETE FROM "workOrder" WHERE id = $1)", {text});
    auto reverted = runService(&svc().database(), {"migrate", "--revert"}, {}, "y\n");
    EXPECT_EQ(reverted.status, 0) << reverted.output;
    EXPECT_EQ(type(), "double precision");
    EXPECT_EQ(reading(), "1520.5");
    // The last restart applies the step again, so the database is left with its full schema.
    r = restart();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(type(), "text");
}

TEST_F(WorkOrderColumnsTest, RetiredLinkTableComesBackAsItWasMadeAndGoesAgain) {
    auto& sql = svc().sql();
    // Taking back a drop means creating the table. The statements are run directly and the log is
    // not touched, so it still says that the table is dropped, and the test has to drop it again
    // itself.
    runStatements(sql, mdlXWorkOrderSegment::Delete().revert());
    // Here the two links stand before the common columns, which is the order of a table made in
    // one go, not of one whose links were replaced later.
    EXPECT_EQ(columnsOf(sql, "xWorkOrderSegment"), "id:bigint workOrderId:bigint segmentId:bigint" + kCommonColumns);
    EXPECT_EQ(foreignKeysOf(sql, "xWorkOrderSegment"),
              (ForeignKeys{"workOrderId->workOrder.id", "segmentId->segment.id"}));
    // Running the step's own statements removes the table again and brings the schema back in line
    // with the log.
    runStatements(sql, mdlXWorkOrderSegment::Delete().prepare());
    EXPECT_EQ(columnsOf(sql, "xWorkOrderSegment"), "");
}

}  // namespace
