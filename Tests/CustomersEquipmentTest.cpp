// Customers, contacts, contact details, the product catalogue, equipment with its paged list, object
// properties and compartments, black box: schema and migration places, member order, how deep each answer
// embeds its relations, refused bodies, kept optional links, foreign-key refusals, unreadable rows, the
// pages and their bounds, and the later steps' reverts, each against the running service.

#include "App/Models/CustomerTables/mdlContact.hpp"
#include "App/Models/CustomerTables/mdlContactInfo.hpp"
#include "App/Models/CustomerTables/mdlEquipment.hpp"
#include "App/Models/CustomerTables/mdlProduct.hpp"
#include "Support/ApiTest.hpp"
#include "Support/JsonChecks.hpp"
#include "Support/SchemaChecks.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace json = boost::json;
using namespace testsupport;

namespace {


// A model of its own product and make, for the tests that need equipment.
struct Catalogue {
    // A value of -1 marks an id that has not been filled in. catalogue() overwrites all three, and
    // remove() counts on that, since it sends each id to the service as it stands.
    std::int64_t product = -1, make = -1, model = -1;
};

// Helpers shared by the three fixtures below that derive from this class. All of them are static
// and keep no state, so a test holds its own ids and must take down what it made, in an order the
// foreign keys allow.
class CustomersEquipmentBase : public ApiTest {
protected:
    // Product and make are created before the model, because the model's body names both by id.
    // The name "Deep" gives a product "Deep product" with code "P-Deep", a make "Deep make" and a
    // model "Deep", and tests compare against these derived texts. The name is pasted into the
    // JSON without escaping, so it must hold no quotes or backslashes.
    static Catalogue catalogue(const std::string& name) {
        Catalogue c;
        c.product = create("products", R"({"name":")" + name + R"( product","code":"P-)" + name + "\"}");
        c.make = create("makes", R"({"name":")" + name + R"( make"})");
        c.model = create("models", R"({"name":")" + name + R"(","product":{"id":)" + str(c.product) +
                                       R"(},"make":{"id":)" + str(c.make) + "}}");
        return c;
    }
    // Takes down what catalogue() made. The model goes first, since it holds foreign keys to the
    // other two and their deletion is refused while it stands. The caller must already have
    // deleted the equipment of this model. The checks are EXPECTs, so one failed deletion does not
    // keep the others from being tried.
    static void remove(const Catalogue& c) {
        EXPECT_EQ(deleteId("models", c.model).status, 200u);
        EXPECT_EQ(deleteId("products", c.product).status, 200u);
        EXPECT_EQ(deleteId("makes", c.make).status, 200u);
    }
    // A body for a piece of equipment of the model and equipment type 1; `links` adds customer and parent.
    static std::string piece(const Catalogue& c, const std::string& number,
                             const std::string& links = R"("customer":{},"parent":{})") {
        // The links text is pasted in just before the closing brace, so it must not end in a
        // comma, but it may carry further members, as one test does with a meter reading. A caller
        // who replaces the default must still name both customer and parent, because a body that
        // lacks either is refused with 406.
        return R"({"number":")" + number + R"(","model":{"id":)" + str(c.model) + R"(},"equipmenttype":{"id":1},)" +
               links + "}";
    }
    // Every piece of equipment, through a page large enough for all of them.
    static json::array allEquipment() {
        // The page size is given because the default page holds 10 rows. A failed answer is
        // recorded as a test failure and returned as an empty array, so that the error body is not
        // searched for items. One unreadable row in the table fails this page, and with it the
        // helper.
        auto r = get("equipments?per=100000");
        EXPECT_EQ(r.status, 200u) << r.body;
        if (r.status != 200) return {};
        return r.json().at("items").as_array();
    }
    static void expectDeleteRefused(const std::string& path, std::int64_t id, const std::string& entity) {
        // A refusal has two halves: the answer is a 409, and the row still answers a read with 200
        // afterwards. The record must therefore be readable when this is called; a row with a
        // missing required link would fail the second half.
        expectError(deleteId(path, id), 409,
                    "There was a conflict deleting " + entity + ".  Make sure it has not children.");
        EXPECT_EQ(readId(path, id).status, 200u) << path << " " << id << " is gone";
    }
};

// Tests under this name do not count on empty tables. They find their rows by id or by a marker
// text, or compare a count taken before with one taken after. Tests that need exact row counts of
// equipment have fixtures of their own further down.
class CustomersEquipmentTest : public CustomersEquipmentBase {};

// ---- migration places and schema --------------------------------------------------------------------------

TEST(CustomersEquipmentMigrationList, EveryStepStandsAtItsPlace) {
    // The numbers are places in the whole list of migrations, and the gaps between them belong to
    // steps not named here. A step put in ahead of these would move the later ones and fail this
    // check.
    expectMigrationPlaces({
        {4, "App.mdlCompartment.Create"},   {5, "App.mdlCompartmentLocation.Create"},
        {38, "App.mdlCustomer.Create"},     {41, "App.mdlContact.Create"},
        {42, "App.mdlContactInfo.Create"},  {43, "App.mdlContact.makeParentCustomer"},
        {51, "App.mdlProduct.Create"},      {52, "App.mdlMake.Create"},
        {53, "App.mdlModel.Create"},        {54, "App.mdlEquipment.Create"},
        {55, "App.mdlObjProperty.Create"},  {56, "App.mdlEquipment.AddParent"},
        {73, "App.mdlContact.Mod1"},        {114, "App.mdlContactInfo.Mod1"},
        {115, "App.mdlProduct.Mod1"},       {116, "App.mdlEquipment.Mod1"},
    });
    // Every table that a foreign key names is created before the step that adds the key.
    auto names = migrationNames();
    auto at = [&](const std::string& n) { return indexOf(names, n); };
    // Each pair reads as: the first step must come before the second. The customer link of contact
    // is a step of its own, with customer created at 38, contact at 41 and the link at 43. In the
    // same way contactInfo, created at 42, gets its link to contact with Mod1 at 114. PostgreSQL
    // refuses a foreign key to a table that does not exist yet.
    const std::vector<std::pair<std::string, std::string>> before = {
        {"App.mdlContactType.Seed", "App.mdlContactInfo.Create"},
        {"App.mdlCustomer.Create", "App.mdlContact.makeParentCustomer"},
        {"App.mdlEquipmentType.Create", "App.mdlEquipment.Create"},
        {"App.mdlModel.Create", "App.mdlEquipment.Create"},
        {"App.mdlContact.Create", "App.mdlContactInfo.Mod1"},
    };
    for (auto& [first, second] : before) EXPECT_LT(at(first), at(second)) << first << " / " << second;
}

TEST_F(CustomersEquipmentTest, TablesHaveExactlyTheirColumnsInOrder) {
    // The column lists are compared as one text, with blanks between the columns, so each part
    // joined on must bring its own leading blank. Without it two columns would run together into
    // one word.
    const std::string named = "id:bigint name:text description:text";
    const std::string coded = named + " code:text sortOrder:bigint isActive:boolean" + kCommonColumns;
    // PostgreSQL puts a column added by ALTER TABLE at the end, so what stands after the common
    // columns came with a later step, in the order of the steps. In equipment parentId comes from
    // AddParent and meterReading from Mod1 after it; in contact customerId comes from
    // makeParentCustomer and description from Mod1.
    expectTableShapes(svc().sql(), {
        {"customer", "id:bigint name:text number:text isActive:boolean" + kCommonColumns},
        {"product", named + " isActive:boolean" + kCommonColumns + " code:text"},
        {"make", named + " isActive:boolean" + kCommonColumns},
        {"model", named + " productId:bigint makeId:bigint isActive:boolean" + kCommonColumns},
        {"equipment", "id:bigint number:text isActive:boolean customerId:bigint modelId:bigint equipmentTypeId:bigint" +
                          kCommonColumns + " parentId:bigint meterReading:text"},
        {"objProperty", "id:bigint label:text value:text isActive:boolean equipmentId:bigint" + kCommonColumns},
        {"contact", "id:bigint firstName:text lastName:text isActive:boolean" + kCommonColumns +
                        " customerId:bigint description:text"},
        {"contactInfo", "id:bigint value:text isActive:boolean contactTypeId:bigint" + kCommonColumns +
                            " label:text contactId:bigint"},
        {"compartment", coded},
        {"compartmentLocation", coded},
    });
}

TEST_F(CustomersEquipmentTest, ForeignKeysStandExactlyOnTheLinks) {
    // The empty lists are checks too: they say that the table carries no foreign key. A
    // compartment location is therefore not tied to a compartment, and a customer or a product
    // depends on no other table. The parentId of equipment points back into its own table.
    expectForeignKeys(svc().sql(), {
        {"customer", {}},
        {"product", {}},
        {"make", {}},
        {"model", {"productId->product.id", "makeId->make.id"}},
        {"equipment", {"customerId->customer.id", "modelId->model.id", "equipmentTypeId->equipmentType.id",
                       "parentId->equipment.id"}},
        {"objProperty", {"equipmentId->equipment.id"}},
        {"contact", {"customerId->customer.id"}},
        {"contactInfo", {"contactTypeId->contactType.id", "contactId->contact.id"}},
        {"compartment", {}},
        {"compartmentLocation", {}},
    });
    expectLoggedOnce(svc().sql(), {"App.mdlContact.makeParentCustomer", "App.mdlEquipment.AddParent",
                                   "App.mdlContactInfo.Mod1", "App.mdlProduct.Mod1", "App.mdlEquipment.Mod1"});
}

// ---- the shared shape, per collection ----------------------------------------------------------------------

TEST_F(CustomersEquipmentTest, EveryCollectionAnswersWithItsEntityWord) {
    // The pairs are written out because the path cannot be derived from the entity word by one
    // rule: Equipment becomes equipments, while ObjProperty is reached through objectproperties.
    const std::vector<std::pair<std::string, std::string>> collections = {
        {"customers", "Customer"},       {"products", "Product"},         {"makes", "Make"},
        {"models", "Model"},             {"equipments", "Equipment"},     {"objectproperties", "ObjProperty"},
        {"contacts", "Contact"},         {"contactinfos", "ContactInfo"}, {"compartments", "Compartment"},
        {"compartmentlocations", "CompartmentLocation"},
    };
    for (auto& [path, entity] : collections) {
        SCOPED_TRACE(path);
        expectCollectionMessages(path, entity);
    }
    // The path word follows the long name; the record's own name is no path.
    expectError(get("objproperties"), 404, "Not Found");
}

TEST_F(CustomersEquipmentTest, RecordsCarryExactlyTheirMembersInOrder) {
    auto cat = catalogue("Members");
    auto customer = create("customers", R"({"name":"Members Inc"})");
    // The piece and the contact made here serve as parents for the object property and the contact
    // detail in the cases below. They stay until the end of the test, because those cases name
    // them by id.
    auto equipment = create("equipments", piece(cat, "M-1"));
    auto contact = create("contacts", R"({"firstname":"Ann","customer":{"id":)" + str(customer) + "}}");
    const std::string m = str(cat.model), p = str(cat.product), k = str(cat.make);
    // Each case holds the path, a body, the members of the create answer and the members once the
    // record is read with its children. Some bodies send child lists on purpose, as customers does
    // with contacts, and the create answer must still lack that member. The empty object sent for
    // compartments shows that none of their fields is required.
    const std::vector<RecordCase> cases = {
        // Lists carry the loaded children (templates too); a create answer carries none.
        {"customers", R"({"name":"Probe","contacts":[{"id":1}]})", "id name number isactive" + kCommonMembers,
         "id name number isactive contacts workorders templates" + kCommonMembers},
        {"products", R"({"name":"Probe"})", "id name description isactive code" + kCommonMembers,
         "id name description isactive code templates" + kCommonMembers},
        {"makes", R"({"name":"Probe"})", "id name description isactive" + kCommonMembers,
         "id name description isactive templates" + kCommonMembers},
        {"models", R"({"name":"Probe","product":{"id":)" + p + R"(},"make":{"id":)" + k + "}}",
         "id name description isactive product make" + kCommonMembers,
         "id name description isactive product make templates" + kCommonMembers},
        {"objectproperties", R"({"label":"Colour","equipment":{"id":)" + str(equipment) + "}}",
         "id label value isactive equipment" + kCommonMembers, "id label value isactive equipment" + kCommonMembers},
        // `info` is declared and never loaded, so no answer carries it.
        {"contacts", R"({"firstname":"Bo","customer":{"id":)" + str(customer) + R"(},"info":[]})",
         "id firstname lastname description isactive customer" + kCommonMembers,
         "id firstname lastname description isactive customer" + kCommonMembers},
        {"contactinfos", R"({"value":"555","contacttype":{"id":3},"contact":{"id":)" + str(contact) + "}}",
         "id label value isactive contacttype contact" + kCommonMembers,
         "id label value isactive contacttype contact" + kCommonMembers},
        {"compartments", "{}", "id name description code sortorder isactive" + kCommonMembers,
         "id name description code sortorder isactive" + kCommonMembers},
        {"compartmentlocations", "{}", "id name description code sortorder isactive" + kCommonMembers,
         "id name description code sortorder isactive" + kCommonMembers},
    };
    expectRecordRoundTrips(cases);

    // Equipment, whose list is paged: the create answer has no lists, every other answer its properties.
    auto r = post("equipments", piece(cat, "M-2"));
    // An ASSERT, because the lines below take the id out of this answer; an error body would have
    // none to take.
    ASSERT_EQ(r.status, 201u) << r.body;
    EXPECT_EQ(memberList(r.json()), "id number isactive meterreading customer model equipmenttype parent" + kCommonMembers);
    auto id = r.json().at("id").as_int64();
    auto all = allEquipment();
    auto* listed = findId(all, id);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(memberList(*listed),
              "id number isactive meterreading customer model equipmenttype parent properties templates workorders" +
                  kCommonMembers);
    // The list entry, the single read and the answer to the delete must be the same record, loads
    // included. The delete thus answers with what the row was, and the comparison works after the
    // row is gone because the list was fetched beforehand.
    EXPECT_EQ(readId("equipments", id).json(), json::value(*listed));
    EXPECT_EQ(deleteId("equipments", id).json(), json::value(*listed));

    // Rows that point elsewhere go first: the contact before its customer, the piece before the
    // catalogue whose model it names.
    EXPECT_EQ(deleteId("contacts", contact).status, 200u);
    EXPECT_EQ(deleteId("equipments", equipment).status, 200u);
    EXPECT_EQ(deleteId("customers", customer).status, 200u);
    remove(cat);
}

// ---- how deep answers embed their relations ----------------------------------------------------------------

TEST_F(CustomersEquipmentTest, EquipmentEmbedsItsRelationsOneLevelDeep) {
    auto cat = catalogue("Deep");
    auto owner = create("customers", R"({"name":"Owner","number":"C-7"})");
    auto contact = create("contacts", R"({"firstname":"Cy","customer":{"id":)" + str(owner) + "}}");
    // A parent given as an object with a null id counts as no parent, the same as an empty object.
    // This piece is the top of a chain of two, so that the embedded parent below has a link to the
    // owner but no parent of its own.
    auto top = create("equipments", piece(cat, "TOP", R"("customer":{"id":)" + str(owner) + R"(},"parent":{"id":null})"));
    // The links text also carries the meter reading here, which is how a member beyond the two
    // links gets into the body that piece() builds.
    auto r = post("equipments", piece(cat, "SUB", R"("customer":{"id":)" + str(owner) + R"(},"parent":{"id":)" + str(top) +
                                                      "}," R"("meterreading":"1200 h")"));
    ASSERT_EQ(r.status, 201u) << r.body;
    // The create answer shows every parent as the body named it.
    EXPECT_EQ(r.json().at("parent"), idOnly(top));
    EXPECT_EQ(r.json().at("model"), idOnly(cat.model));
    EXPECT_EQ(r.json().at("equipmenttype"), idOnly(1));
    auto sub = r.json().at("id").as_int64();
    // The property is created before the piece is read, so that the read finds one entry in the
    // list of properties.
    auto prop = create("objectproperties", R"({"label":"Serial","value":"X9","equipment":{"id":)" + str(sub) + "}}");

    auto read = readId("equipments", sub);
    ASSERT_EQ(read.status, 200u) << read.body;
    const auto& e = read.json();
    // The meter reading is text, so it comes back with its unit as it was sent. A bare number in a
    // body is refused, as the test of refused bodies shows.
    EXPECT_EQ(e.at("meterreading"), json::value("1200 h"));
    // The customer whole, without its contacts.
    EXPECT_EQ(memberList(e.at("customer")), "id name number isactive" + kCommonMembers);
    EXPECT_EQ(e.at("customer").at("number"), json::value("C-7"));
    // The model whole, and inside it its product and make whole.
    EXPECT_EQ(memberList(e.at("model")), "id name description isactive product make" + kCommonMembers);
    EXPECT_EQ(e.at("model").at("product").at("code"), json::value("P-Deep"));
    EXPECT_EQ(memberList(e.at("model").at("product")), "id name description isactive code" + kCommonMembers);
    EXPECT_EQ(e.at("model").at("make").at("name"), json::value("Deep make"));
    EXPECT_EQ(e.at("equipmenttype").at("name"), json::value("Prime"));
    // The parent as stored: its own links by id only, its lists left out.
    const auto& parent = e.at("parent");
    // The depth is counted from the record that was asked for. TOP read by itself shows its model
    // and customer whole, but here, where it is the parent of SUB, the same links shrink to ids.
    EXPECT_EQ(memberList(parent), "id number isactive meterreading customer model equipmenttype parent" + kCommonMembers);
    EXPECT_EQ(parent.at("number"), json::value("TOP"));
    EXPECT_EQ(parent.at("model"), idOnly(cat.model));
    EXPECT_EQ(parent.at("customer"), idOnly(owner));
    EXPECT_EQ(parent.at("parent"), kNoId);
    // Properties carry the piece by id only.
    ASSERT_EQ(e.at("properties").as_array().size(), 1u);
    EXPECT_EQ(e.at("properties").at(0).at("id"), json::value(prop));
    EXPECT_EQ(e.at("properties").at(0).at("equipment"), idOnly(sub));

    // The top piece has no parent; a piece without customer shows an empty link too.
    auto topRead = readId("equipments", top);
    EXPECT_EQ(topRead.json().at("parent"), kNoId);
    EXPECT_EQ(topRead.json().at("properties"), json::array());
    auto loose = create("equipments", piece(cat, "LOOSE"));
    EXPECT_EQ(readId("equipments", loose).json().at("customer"), kNoId);
    // The body from piece() leaves out isactive and meterreading and gives both links as empty
    // objects. All four must be stored as NULL, not as false, zero or an empty text. The cast
    // turns the SQL result into the word true for the comparison.
    EXPECT_EQ(sqlValue(R"(SELECT ("customerId" IS NULL AND "parentId" IS NULL AND "isActive" IS NULL
                                  AND "meterReading" IS NULL)::text FROM equipment WHERE id = $1)", loose), "true");

    // An object property carries its piece whole but without the piece's own loads.
    auto p = readId("objectproperties", prop);
    ASSERT_EQ(p.status, 200u) << p.body;
    // Read through its property, the piece is one level down, so its model and parent are ids
    // here, although the read of the piece itself above embedded both whole.
    const auto& pe = p.json().at("equipment");
    EXPECT_EQ(memberList(pe), "id number isactive meterreading customer model equipmenttype parent" + kCommonMembers);
    EXPECT_EQ(pe.at("model"), idOnly(cat.model));
    EXPECT_EQ(pe.at("parent"), idOnly(top));

    // Whatever names a piece keeps it, and the catalogue and customer under it, from being deleted.
    expectDeleteRefused("equipments", top, "Equipment");
    // What holds each row: SUB by its property, the model by all three pieces, the owner by its
    // contact and by TOP and SUB, and equipment type 1 by the three pieces. TOP, tried just
    // before, is held by SUB as its child.
    expectDeleteRefused("equipments", sub, "Equipment");
    expectDeleteRefused("models", cat.model, "Model");
    expectDeleteRefused("customers", owner, "Customer");
    expectDeleteRefused("equipmenttypes", 1, "EquipmentType");

    // Taken down from the leaves up: the property, then SUB, then TOP and the loose piece. Each of
    // the first two answers still embeds the parent whole, which works because the parent row
    // outlives the child.
    auto gone = deleteId("objectproperties", prop);
    ASSERT_EQ(gone.status, 200u);
    EXPECT_EQ(gone.json().at("equipment").at("number"), json::value("SUB"));
    auto subGone = deleteId("equipments", sub);
    ASSERT_EQ(subGone.status, 200u) << subGone.body;
    EXPECT_EQ(subGone.json().at("parent").at("number"), json::value("TOP"));
    for (auto id : {top, loose}) EXPECT_EQ(deleteId("equipments", id).status, 200u);
    EXPECT_EQ(deleteId("contacts", contact).status, 200u);
    EXPECT_EQ(deleteId("customers", owner).status, 200u);
    remove(cat);
}

TEST_F(CustomersEquipmentTest, CustomersContactsAndDetailsEmbedEachOtherByIdOrWhole) {
    // The number is text, not an integer, and the leading zeros of 0042 show it: they must still
    // be there when the contact embeds its customer below.
    auto customer = create("customers", R"({"name":"Acme","number":"0042","isactive":true})");
    auto c = post("contacts", R"({"firstname":"Dee","lastname":"Lee","description":"buyer","customer":{"id":)" +
                                  str(customer) + "}}");
    ASSERT_EQ(c.status, 201u) << c.body;
    EXPECT_EQ(c.json().at("customer"), idOnly(customer));
    auto contact = c.json().at("id").as_int64();
    auto detail = create("contactinfos", R"({"label":"work","value":"555-1","contacttype":{"id":3},"contact":{"id":)" +
                                             str(contact) + "}}");
    // A detail needs its contact type but may stand without a contact, which the body says with an
    // empty object. Leaving the member out altogether would be refused.
    auto loose = create("contactinfos", R"({"value":"spare","contacttype":{"id":2},"contact":{}})");

    // The customer's contacts: plain, their customer by id, no details.
    auto cust = readId("customers", customer);
    ASSERT_EQ(cust.status, 200u) << cust.body;
    // The size is asserted before the first entry is read, since at(0) on an empty array throws
    // and would hide the real reason for the failure.
    ASSERT_EQ(cust.json().at("contacts").as_array().size(), 1u);
    const auto& listed = cust.json().at("contacts").at(0);
    EXPECT_EQ(memberList(listed), "id firstname lastname description isactive customer" + kCommonMembers);
    EXPECT_EQ(listed.at("customer"), idOnly(customer));
    EXPECT_EQ(listed.at("description"), json::value("buyer"));

    // The contact's customer: whole, without its contacts; never the contact's details.
    auto con = readId("contacts", contact);
    ASSERT_EQ(con.status, 200u) << con.body;
    EXPECT_EQ(memberList(con.json().at("customer")), "id name number isactive" + kCommonMembers);
    EXPECT_EQ(con.json().at("customer").at("number"), json::value("0042"));
    EXPECT_FALSE(con.json().as_object().contains("info"));

    // A detail: its type whole (without the type's details), its contact by id only, or an empty link.
    auto d = readId("contactinfos", detail);
    ASSERT_EQ(d.status, 200u) << d.body;
    EXPECT_EQ(memberList(d.json().at("contacttype")), "id name description isactive" + kCommonMembers);
    EXPECT_EQ(d.json().at("contacttype").at("id"), json::value(3));
    EXPECT_EQ(d.json().at("contact"), idOnly(contact));
    EXPECT_EQ(readId("contactinfos", loose).json().at("contact"), kNoId);
    EXPECT_FALSE(readId("contacttypes", 3).json().as_object().contains("info"));

    // The contact holds the customer, and the detail holds both the contact and contact type 3.
    // All three deletions must be refused before the clean-up below removes the holders.
    expectDeleteRefused("customers", customer, "Customer");
    expectDeleteRefused("contacts", contact, "Contact");
    expectDeleteRefused("contacttypes", 3, "ContactType");

    // Once the details are gone nothing names the contact any more, so the deletion that was
    // refused above now succeeds; the same then goes for the customer.
    for (auto id : {detail, loose}) EXPECT_EQ(deleteId("contactinfos", id).status, 200u);
    auto gone = deleteId("contacts", contact);
    ASSERT_EQ(gone.status, 200u);
    EXPECT_EQ(gone.json().at("customer").at("name"), json::value("Acme"));
    auto custGone = deleteId("customers", customer);
    ASSERT_EQ(custGone.status, 200u);
    // The customer's last contact was deleted a moment ago. The list stays in the answer as an
    // empty array; it is neither null nor left out.
    EXPECT_EQ(custGone.json().at("contacts"), json::array());
}

TEST_F(CustomersEquipmentTest, ModelsCarryTheirProductAndMakeWhole) {
    auto cat = catalogue("Whole");
    auto r = readId("models", cat.model);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.json().at("product").at("id"), json::value(cat.product));
    EXPECT_EQ(r.json().at("product").at("code"), json::value("P-Whole"));
    EXPECT_EQ(memberList(r.json().at("make")), "id name description isactive" + kCommonMembers);
    // The answer is kept in a variable because the search below works on the array inside it and
    // hands back a pointer, which is read again two lines on.
    auto models = get("models");
    auto* listed = findId(models.json().as_array(), cat.model);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(json::value(*listed), r.json());

    // Moving the model to another product; one that does not exist is refused and changes nothing.
    auto other = create("products", R"({"name":"Other"})");
    // A post whose body carries an id is an update and answers 202, where a create answers 201.
    // Its answer shows the links as the body named them, so the product appears as an id and not
    // whole.
    auto moved = post("models", R"({"id":)" + str(cat.model) + R"(,"name":"Whole","product":{"id":)" + str(other) +
                                    R"(},"make":{"id":)" + str(cat.make) + "}}");
    ASSERT_EQ(moved.status, 202u) << moved.body;
    EXPECT_EQ(moved.json().at("product"), idOnly(other));
    expectError(post("models", R"({"id":)" + str(cat.model) + R"(,"name":"Nowhere","product":{"id":987654},"make":{"id":)" +
                                   str(cat.make) + "}}"),
                409, "Something conflicts in the database. Model cannot be saved.");
    // The refused update carried a new name as well as the missing product. Finding the old name
    // together with the product from the move before shows that no part of the refused update was
    // stored.
    EXPECT_EQ(sqlValue(R"(SELECT name || ':' || "productId" FROM model WHERE id = $1)", cat.model), "Whole:" + str(other));

    // Since the move it is the other product that the model holds, so this one is refused. The
    // first product is free by now, but it is deleted only after the model, along with the other.
    expectDeleteRefused("products", other, "Product");
    expectDeleteRefused("makes", cat.make, "Make");
    EXPECT_EQ(deleteId("models", cat.model).status, 200u);
    for (auto id : {cat.product, other}) EXPECT_EQ(deleteId("products", id).status, 200u);
    EXPECT_EQ(deleteId("makes", cat.make).status, 200u);
}

// ---- input ------------------------------------------------------------------------------------------------

TEST_F(CustomersEquipmentTest, BodiesThatAreNoRecordAreRefusedAndStoreNothing) {
    auto cat = catalogue("Refused");
    auto customer = create("customers", R"({"name":"Refusals"})");
    // Ready-made JSON members for valid parents, without the braces around them. Each refused body
    // below joins the ones it needs, so that the fault it tests is not mixed up with a parent that
    // does not exist.
    const std::string m = R"("model":{"id":)" + str(cat.model) + "}", t = R"("equipmenttype":{"id":1})";
    const std::string pm = R"("product":{"id":)" + str(cat.product) + "}", mk = R"("make":{"id":)" + str(cat.make) + "}";
    const std::string cu = R"("customer":{"id":)" + str(customer) + "}";
    struct Case {
        std::string path, entity;
        std::vector<std::string> bodies;  // a text member holds "zz" wherever there is one, to find stored rows
    };
    // The bodies fail in several ways: a wrong type, a fraction or a too large number for an
    // integer, a required parent that is left out, null or without an id, or a member spelled like
    // a column. The number 9223372036854775808 is one more than a signed 64-bit integer holds. In
    // the last object property the empty link is allowed, and the text in isactive is what gets it
    // refused.
    const std::vector<Case> cases = {
        {"customers", "Customer",
         {R"({"name":"zz","number":42})", R"({"name":"zz","isactive":"yes"})", R"({"name":"zz","createuserid":1.5})",
          R"({"name":"zz","updateuserid":9223372036854775808})", "null", R"("zz")"}},
        {"products", "Product", {R"({"name":"zz","code":7})", R"({"name":"zz","isActive":true,"isactive":1})"}},
        {"models", "Model",
         {R"({"name":"zz",)" + mk + "}", R"({"name":"zz",)" + pm + "}", R"({"name":"zz","product":3,)" + mk + "}",
          R"({"name":"zz","product":{},)" + mk + "}", R"({"name":"zz","product":{"id":null},)" + mk + "}",
          R"({"name":"zz","productId":)" + str(cat.product) + "," + mk + "}"}},
        // Every parent member must be there as an object, the optional ones too.
        {"equipments", "Equipment",
         {R"({"number":"zz",)" + m + "," + t + R"(,"parent":{}})", R"({"number":"zz",)" + m + "," + t + R"(,"customer":{}})",
          R"({"number":"zz",)" + m + R"(,"customer":{},"parent":{}})",
          R"({"number":"zz",)" + m + "," + t + R"(,"customer":null,"parent":{}})",
          R"({"number":"zz",)" + m + "," + t + R"(,"customer":{"id":"1"},"parent":{}})",
          R"({"number":"zz",)" + m + R"(,"equipmenttype":{"id":null},"customer":{},"parent":{}})",
          R"({"number":"zz",)" + m + R"(,"equipmentTypeId":1,"customer":{},"parent":{}})",
          R"({"number":5,)" + m + "," + t + R"(,"customer":{},"parent":{}})",
          R"({"number":"zz","meterreading":1200,)" + m + "," + t + R"(,"customer":{},"parent":{}})"}},
        {"objectproperties", "ObjProperty",
         {R"({"label":"zz"})", R"({"label":"zz","equipmentId":1})", R"({"label":"zz","equipment":null})",
          R"({"label":"zz","equipment":5})", R"({"label":"zz","equipment":{"id":true}})",
          R"({"label":"zz","equipment":{},"isactive":"no"})"}},
        {"contacts", "Contact",
         {R"({"firstname":"zz"})", R"({"firstname":"zz","customer":{}})", R"({"firstname":"zz","customer":{"id":null}})",
          R"({"firstname":"zz","customerId":)" + str(customer) + "}", R"({"firstname":"zz",)" + cu + R"(,"lastname":1})"}},
        {"contactinfos", "ContactInfo",
         {R"({"value":"zz","contacttype":{"id":1}})", R"({"value":"zz","contact":{}})",
          R"({"value":"zz","contacttype":{},"contact":{}})", R"({"value":"zz","contacttype":{"id":1},"contact":{"id":"2"}})",
          R"({"value":"zz","contactTypeId":1,"contact":{}})"}},
        {"compartments", "Compartment",
         {R"({"name":"zz","sortorder":1.5})", R"({"name":"zz","sortorder":"1"})",
          R"({"name":"zz","sortorder":1e300})", R"({"name":"zz","isactive":"true"})", "[]"}},
        {"compartmentlocations", "CompartmentLocation",
         {R"({"name":"zz","sortorder":99999999999999999999})", R"({"name":"zz","code":false})"}},
    };
    // Each entry is the middle of a query, from the table to the column that holds the marker:
    // customers gives SELECT count(*) FROM customer WHERE name = 'zz'. Names with capitals are
    // quoted because PostgreSQL folds unquoted names to lower case. A path added to the cases
    // needs an entry here, or at() throws.
    const std::map<std::string, std::string> marker = {
        {"customers", "customer WHERE name"},          {"products", "product WHERE name"},
        {"models", "model WHERE name"},                {"equipments", "equipment WHERE number"},
        {"objectproperties", "\"objProperty\" WHERE label"}, {"contacts", "contact WHERE \"firstName\""},
        {"contactinfos", "\"contactInfo\" WHERE value"}, {"compartments", "compartment WHERE name"},
        {"compartmentlocations", "\"compartmentLocation\" WHERE name"},
    };
    for (auto& c : cases) {
        for (auto& body : c.bodies) {
            SCOPED_TRACE(c.path + " " + body);
            expectError(post(c.path, body), 406, c.entity + " json not formatted correctly or is missing parents.");
        }
        // Counted once per path, after all of its bodies, so one stored marker row from whichever
        // body is enough to fail. The trace of the body has ended by then, which is why the path
        // is added to the message.
        EXPECT_EQ(sqlValue("SELECT count(*) FROM " + marker.at(c.path) + " = 'zz'"), "0") << c.path;
    }
    // Taken before the dangling links are posted and compared after them, so the check holds
    // whatever number of pieces the table had to begin with.
    auto pieces = allEquipment().size();

    // Links to rows that do not exist: the database refuses them.
    const std::vector<std::pair<std::string, std::string>> dangling = {
        {"models", R"({"name":"zz","product":{"id":987654},)" + mk + "}"},
        {"models", R"({"name":"zz",)" + pm + R"(,"make":{"id":987654}})"},
        {"equipments", R"({"number":"zz","model":{"id":987654},)" + t + R"(,"customer":{},"parent":{}})"},
        {"equipments", R"({"number":"zz",)" + m + R"(,"equipmenttype":{"id":987654},"customer":{},"parent":{}})"},
        {"equipments", R"({"number":"zz",)" + m + "," + t + R"(,"customer":{"id":987654},"parent":{}})"},
        {"equipments", R"({"number":"zz",)" + m + "," + t + R"(,"customer":{},"parent":{"id":987654}})"},
        {"objectproperties", R"({"label":"zz","equipment":{"id":987654}})"},
        {"contacts", R"({"firstname":"zz","customer":{"id":987654}})"},
        {"contactinfos", R"({"value":"zz","contacttype":{"id":987654},"contact":{}})"},
        {"contactinfos", R"({"value":"zz","contacttype":{"id":1},"contact":{"id":987654}})"},
    };
    const std::map<std::string, std::string> entities = {{"models", "Model"},   {"equipments", "Equipment"},
                                                         {"objectproperties", "ObjProperty"},
                                                         {"contacts", "Contact"}, {"contactinfos", "ContactInfo"}};
    for (auto& [path, body] : dangling) {
        SCOPED_TRACE(path + " " + body);
        expectError(post(path, body), 409,
                    "Something conflicts in the database. " + entities.at(path) + " cannot be saved.");
        EXPECT_EQ(sqlValue("SELECT count(*) FROM " + marker.at(path) + " = 'zz'"), "0");
    }
    EXPECT_EQ(allEquipment().size(), pieces);

    // This deletion would be refused if one of the contact bodies above had been stored with this
    // customer, so the clean-up is a further check.
    EXPECT_EQ(deleteId("customers", customer).status, 200u);
    remove(cat);
}

TEST_F(CustomersEquipmentTest, MembersSpelledLikeColumnsOrListsAreIgnored) {
    // Member names are matched by their exact spelling in lower case. sortOrder, isActive and
    // createUserId are the column names, so they are passed over without an error and the columns
    // stay NULL, while name and code are taken.
    auto r = post("compartments", R"({"name":"Bay","sortOrder":4,"isActive":true,"code":"B1","createUserId":3})");
    ASSERT_EQ(r.status, 201u) << r.body;
    auto bay = r.json().at("id").as_int64();
    EXPECT_EQ(r.json().at("sortorder"), json::value(nullptr));
    EXPECT_EQ(sqlValue(R"(SELECT ("sortOrder" IS NULL AND "isActive" IS NULL AND "createUserId" IS NULL)::text
                          FROM compartment WHERE id = $1)", bay), "true");
    // Codes and sort orders may repeat.
    auto twin = create("compartments", R"({"name":"Bay","code":"B1","sortorder":4})");
    // A location has no link to a compartment, so the nested object is dropped like an unknown
    // member. It also repeats the code and sort order of the compartments, which must not be
    // refused.
    auto loc = create("compartmentlocations",
                      R"({"name":"Left","code":"B1","sortorder":4,"compartment":{"id":)" + str(bay) + "}}");
    EXPECT_FALSE(readId("compartmentlocations", loc).json().as_object().contains("compartment"));

    auto p = post("products", R"({"name":"Kit","templates":[{"id":1}],"code":"K"})");
    ASSERT_EQ(p.status, 201u) << p.body;
    EXPECT_FALSE(p.json().as_object().contains("templates"));
    auto kit = p.json().at("id").as_int64();

    for (auto id : {bay, twin}) EXPECT_EQ(deleteId("compartments", id).status, 200u);
    EXPECT_EQ(deleteId("compartmentlocations", loc).status, 200u);
    EXPECT_EQ(deleteId("products", kit).status, 200u);
}

// ---- updates ------------------------------------------------------------------------------------------------

TEST_F(CustomersEquipmentTest, UpdatesRewriteEveryFieldButKeepUnsetOptionalLinks) {
    auto cat = catalogue("Keep");
    auto owner = create("customers", R"({"name":"Keeper"})");
    auto other = create("customers", R"({"name":"Taker"})");
    auto top = create("equipments", piece(cat, "K-TOP"));
    // This piece starts with both links, the active flag and the meter reading set. The update
    // below leaves out the last two and unsets the links, so a link that is kept can be told from
    // a field that is cleared.
    auto e = create("equipments", piece(cat, "K-1", R"("customer":{"id":)" + str(owner) + R"(},"parent":{"id":)" + str(top) +
                                                        R"(},"isactive":true,"meterreading":"10")"));
    auto contact = create("contacts", R"({"firstname":"Eve","customer":{"id":)" + str(owner) + "}}");
    auto prop = create("objectproperties", R"({"label":"L","value":"V","equipment":{"id":)" + str(e) + "}}");
    auto detail = create("contactinfos", R"({"label":"home","value":"1","contacttype":{"id":1},"contact":{"id":)" +
                                             str(contact) + "}}");

    struct Case {
        std::string path, table;
        std::int64_t id;
        std::string body;        // leaves the optional link unset and a field out
        std::string member;      // the optional link, answered with a null id
        std::string check;       // SQL: the link kept, the left-out field NULL
    };
    // The equipment body sends one link with a null id and the other as an empty object, to show
    // that both ways of leaving it unset keep the stored link. In SQL a NULL joined with || makes
    // the whole text NULL, so a lost link cannot slip through the comparison.
    const std::vector<Case> cases = {
        {"equipments", "equipment", e,
         R"({"number":"K-1b","model":{"id":)" + str(cat.model) +
             R"(},"equipmenttype":{"id":2},"customer":{"id":null},"parent":{}})",
         "parent",
         R"(SELECT "customerId" || ':' || "parentId" || ':' || ("isActive" IS NULL AND "meterReading" IS NULL)::text
                   || ':' || "equipmentTypeId" FROM equipment WHERE id = $1)"},
        {"objectproperties", "objProperty", prop, R"({"label":"L2","equipment":{"id":null}})", "equipment",
         R"(SELECT "equipmentId" || ':' || (value IS NULL)::text FROM "objProperty" WHERE id = $1)"},
        {"contactinfos", "contactInfo", detail, R"({"value":"2","contacttype":{"id":4},"contact":{}})", "contact",
         R"(SELECT "contactId" || ':' || (label IS NULL)::text || ':' || "contactTypeId" FROM "contactInfo" WHERE id = $1)"},
    };
    // The text each check query must give. With owner 5 and top piece 8, equipment gives
    // 5:8:true:2, meaning both links kept, the two left-out fields NULL, and the equipment type
    // changed from 1 to 2.
    const std::map<std::string, std::string> want = {
        {"equipments", str(owner) + ":" + str(top) + ":true:2"},
        {"objectproperties", str(e) + ":true"},
        {"contactinfos", str(contact) + ":true:4"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The creation date is read before and after the update, as text so that it is compared in
        // full; an update must not touch it.
        auto created = sqlValue("SELECT \"createDate\"::text FROM \"" + c.table + "\" WHERE id = $1", c.id);
        // The id is spliced in as the first member: substr(1) drops the opening brace of the body,
        // and the new text brings its own. For id 7 the body {"label":"L2"} becomes
        // {"id":7,"label":"L2"}.
        auto u = post(c.path, R"({"id":)" + str(c.id) + "," + c.body.substr(1));
        ASSERT_EQ(u.status, 202u) << u.body;
        EXPECT_EQ(u.json().at(c.member), kNoId);  // the answer is the body as decoded
        EXPECT_EQ(sqlValue(c.check, c.id), want.at(c.path));
        EXPECT_EQ(sqlValue("SELECT \"createDate\"::text FROM \"" + c.table + "\" WHERE id = $1", c.id), created);
    }
    EXPECT_EQ(readId("equipments", e).json().at("customer").at("name"), json::value("Keeper"));

    // Naming another row moves the record there.
    auto moved = post("contacts", R"({"id":)" + str(contact) + R"(,"firstname":"Eve","customer":{"id":)" + str(other) + "}}");
    ASSERT_EQ(moved.status, 202u) << moved.body;
    EXPECT_EQ(readId("contacts", contact).json().at("customer").at("name"), json::value("Taker"));
    EXPECT_EQ(readId("contacts", contact).json().at("description"), json::value(nullptr));
    // One link is named and the other left unset in the same update: the customer must change to
    // the new row while the parent stays the top piece. The stored links are read with SQL right
    // after.
    ASSERT_EQ(post("equipments", R"({"id":)" + str(e) + R"(,"number":"K-1c","model":{"id":)" + str(cat.model) +
                                     R"(},"equipmenttype":{"id":1},"customer":{"id":)" + str(other) + R"(},"parent":{}})")
                  .status,
              202u);
    EXPECT_EQ(sqlValue(R"(SELECT "customerId" || ':' || "parentId" FROM equipment WHERE id = $1)", e),
              str(other) + ":" + str(top));

    // An update of an id that no row has changes nothing.
    const std::vector<std::pair<std::string, std::string>> missing = {
        {"customers", R"({"id":987654,"name":"Ghost"})"},
        {"compartments", R"({"id":987654,"name":"Ghost"})"},
        {"equipments", R"({"id":987654,"number":"Ghost","model":{"id":)" + str(cat.model) +
                           R"(},"equipmenttype":{"id":1},"customer":{},"parent":{}})"},
    };
    const std::map<std::string, std::string> entity = {{"customers", "Customer"}, {"compartments", "Compartment"},
                                                       {"equipments", "Equipment"}};
    // An id in the body means an update and nothing else: if no row has it, the answer is 404 and
    // no row is created under that id. The count for customers afterwards confirms it.
    for (auto& [path, body] : missing) expectError(post(path, body), 404, entity.at(path) + " was not found.");
    EXPECT_EQ(sqlValue("SELECT count(*) FROM customer WHERE name = 'Ghost'"), "0");

    // The order follows the links: the detail before its contact, the property before its piece,
    // the piece before the top piece it names as parent, and the two customers after everything
    // that pointed to them.
    EXPECT_EQ(deleteId("contactinfos", detail).status, 200u);
    EXPECT_EQ(deleteId("objectproperties", prop).status, 200u);
    EXPECT_EQ(deleteId("contacts", contact).status, 200u);
    for (auto id : {e, top}) EXPECT_EQ(deleteId("equipments", id).status, 200u);
    for (auto id : {owner, other}) EXPECT_EQ(deleteId("customers", id).status, 200u);
    remove(cat);
}

// ---- rows that cannot be read -------------------------------------------------------------------------------

// Its own service: the rows written here break lists while they stand.
class CustomersEquipmentUnreadableTest : public CustomersEquipmentBase {};

TEST_F(CustomersEquipmentUnreadableTest, NullRequiredLinksBreakTheRowAndEveryQueryThatLoadsIt) {
    auto cat = catalogue("Broken");
    auto customer = create("customers", R"({"name":"Holder"})");
    auto& sql = svc().sql();
    // Writes rows straight into the database, since the service refuses a body without its
    // required parents. The statement is passed without a RETURNING clause, because this adds it
    // to get the new id. Values go in as parameters, numbered from $1.
    auto insert = [&](const std::string& statement, const std::vector<std::optional<std::string>>& params = {}) {
        return static_cast<std::int64_t>(std::stoll(sql.scalar(statement + " RETURNING id", params)));
    };
    struct Case {
        std::string path, entity;
        std::int64_t id;
        std::string repair;  // an update that names the missing parents
    };
    // Each of these five rows lacks exactly one required link: the product of the model, the model
    // or the type of a piece, the customer of the contact, the type of the detail. The columns
    // allow NULL, so the database takes them.
    auto model = insert(R"(INSERT INTO model (name, "makeId") VALUES ('no product', $1))", {str(cat.make)});
    auto pieceNoModel = insert(R"(INSERT INTO equipment (number, "equipmentTypeId") VALUES ('no model', 1))");
    auto pieceNoType = insert(R"(INSERT INTO equipment (number, "modelId") VALUES ('no type', $1))", {str(cat.model)});
    auto contact = insert(R"(INSERT INTO contact ("firstName") VALUES ('no customer'))");
    auto detail = insert(R"(INSERT INTO "contactInfo" (value, "contactId") VALUES ('no type', $1))", {str(contact)});
    const std::string m = str(cat.model);
    const std::vector<Case> cases = {
        {"models", "Model", model,
         R"({"name":"fixed","product":{"id":)" + str(cat.product) + R"(},"make":{"id":)" + str(cat.make) + "}}"},
        {"equipments", "Equipment", pieceNoModel,
         R"({"number":"fixed","model":{"id":)" + m + R"(},"equipmenttype":{"id":1},"customer":{},"parent":{}})"},
        {"equipments", "Equipment", pieceNoType,
         R"({"number":"fixed","model":{"id":)" + m + R"(},"equipmenttype":{"id":1},"customer":{},"parent":{}})"},
        {"contacts", "Contact", contact, R"({"firstname":"fixed","customer":{"id":)" + str(customer) + "}}"},
        {"contactinfos", "ContactInfo", detail, R"({"value":"fixed","contacttype":{"id":1},"contact":{}})"},
    };
    // Records that load the broken rows as a parent: a piece of the model without product, a piece under the
    // piece without model, a property of the piece without type. A customer's contacts never include a
    // contact without customer, and a detail's contact is never loaded.
    auto ofBrokenModel =
        insert(R"(INSERT INTO equipment (number, "modelId", "equipmentTypeId") VALUES ('bad model', $1, 1))", {str(model)});
    // This piece and the property below it can be created through the service although their
    // parent is broken: a create answers with the parent's id and does not need to read the parent
    // row. The trouble starts with the first read that embeds it.
    auto underBroken =
        create("equipments", piece(cat, "under", R"("customer":{},"parent":{"id":)" + str(pieceNoModel) + "}"));
    auto prop = create("objectproperties", R"({"label":"on broken","equipment":{"id":)" + str(pieceNoType) + "}}");

    for (auto& c : cases) {
        SCOPED_TRACE(c.path + " " + str(c.id));
        expectUnreadable(c.path, c.entity, c.id);
    }
    // A single unreadable row makes the whole list fail; it is not skipped. The list of object
    // properties has no broken row of its own and fails because it embeds the piece without a
    // type.
    for (auto path : {"models", "contacts", "contactinfos", "objectproperties"}) {
        SCOPED_TRACE(path);
        expectListFails(path);
    }
    expectListFails("equipments");
    for (auto id : {ofBrokenModel, underBroken}) expectUnreadable("equipments", "Equipment", id);
    expectUnreadable("objectproperties", "ObjProperty", prop);
    EXPECT_EQ(readId("customers", customer).status, 200u);
    // The contacts of a customer are found by their customerId. The broken contact has NULL there,
    // so it belongs to no customer's list and this read is not disturbed.
    EXPECT_EQ(readId("customers", customer).json().at("contacts"), json::array());

    // Updates that name the parents make every one of them readable again.
    for (auto& c : cases) {
        SCOPED_TRACE(c.path + " " + str(c.id));
        // The id is put in front of the repair body in place of its opening brace. The update must
        // work on a row that cannot be read, or there would be no way back through the service.
        auto u = post(c.path, R"({"id":)" + str(c.id) + "," + c.repair.substr(1));
        ASSERT_EQ(u.status, 202u) << u.body;
    }
    for (auto path : {"models", "contacts", "contactinfos", "objectproperties"}) EXPECT_EQ(get(path).status, 200u) << path;
    // The four are the pieces without a model and without a type, the one of the broken model and
    // the one under a broken parent. The exact count holds because no other test of this fixture
    // writes equipment.
    EXPECT_EQ(allEquipment().size(), 4u);
    // The parent was renamed by its repair, so the new number here shows that the embedded parent
    // is read afresh from its row.
    EXPECT_EQ(readId("equipments", underBroken).json().at("parent").at("number"), json::value("fixed"));
    EXPECT_EQ(readId("equipments", ofBrokenModel).json().at("model").at("product").at("id"), json::value(cat.product));
}

// ---- the paged list of equipment ----------------------------------------------------------------------------

// Its own service, so that the table holds exactly the rows written here.
class EquipmentPagesTest : public CustomersEquipmentBase {
protected:
    // The ids of a page's items, in order; the metadata must be what was asked for.
    static std::vector<std::int64_t> pageIds(const std::string& query, std::int64_t page, std::int64_t per,
                                             std::int64_t total) {
        // The query comes with its leading question mark, or empty for the bare path. The page and
        // size to expect are those the service reports after raising values below 1, not the raw
        // numbers of the query.
        auto r = get("equipments" + query);
        EXPECT_EQ(r.status, 200u) << query << ": " << r.body;
        // The empty result could equal an expected empty page, but the failed status check above
        // has already marked the test as failed.
        if (r.status != 200) return {};
        EXPECT_EQ(memberList(r.json()), "items metadata");
        EXPECT_EQ(r.json().at("metadata"),
                  json::parse(R"({"page":)" + str(page) + R"(,"per":)" + str(per) + R"(,"total":)" + str(total) + "}"))
            << query;
        std::vector<std::int64_t> ids;
        for (auto& item : r.json().at("items").as_array()) ids.push_back(item.at("id").as_int64());
        return ids;
    }
};

TEST_F(EquipmentPagesTest, PagesFollowTheIdsAndReportTheirBounds) {
    // This must come before the first piece is created, as it needs an empty table. It also fixes
    // the defaults, page 1 with 10 to a page, and that an empty list is an answer and not an
    // error.
    EXPECT_EQ(get("equipments").json(), json::parse(R"({"items":[],"metadata":{"page":1,"per":10,"total":0}})"));

    auto cat = catalogue("Paged");
    std::vector<std::int64_t> ids;
    // Twelve is a multiple of neither 10 nor 5, so the last pages are partly filled: two pieces on
    // page 2 at 10 to a page, and two on page 3 at 5 to a page. The ids are kept in the order of
    // creation, which is the order the pages must follow.
    for (int i = 0; i < 12; ++i) ids.push_back(create("equipments", piece(cat, "P" + std::to_string(i))));
    auto slice = [&](std::size_t from, std::size_t n) {
        // The end is cut off at the number of ids, so slice(10, 10) gives the last two of the
        // twelve. The start is not cut off, so it must not lie beyond 12.
        return std::vector<std::int64_t>(ids.begin() + from, ids.begin() + std::min(ids.size(), from + n));
    };
    struct Case {
        std::string query;
        std::int64_t page, per;
        std::vector<std::int64_t> items;
    };
    // Values below 1 are raised to 1, and the size has no upper limit. The offset is (page - 1) *
    // per: page 2 at the largest 64-bit size gives exactly that largest number, which still fits,
    // and yields an empty page. The escapes %32 and %35 are the digits 2 and 5, so escapes are
    // decoded before the number is read.
    const std::vector<Case> cases = {
        {"", 1, 10, slice(0, 10)},
        {"?page=2", 2, 10, slice(10, 10)},
        {"?page=3", 3, 10, {}},
        {"?page=0&per=-5", 1, 1, slice(0, 1)},
        {"?page=-9223372036854775808&per=0", 1, 1, slice(0, 1)},
        {"?page=3&per=5", 3, 5, slice(10, 5)},
        {"?per=5&page=2", 2, 5, slice(5, 5)},
        {"?page=4&per=5", 4, 5, {}},
        {"?per=13", 1, 13, ids},
        {"?per=9223372036854775807", 1, 9223372036854775807, ids},
        // The largest offset that fits is still answered.
        {"?page=2&per=9223372036854775807", 2, 9223372036854775807, {}},
        {"?page=9223372036854775807&per=1", 9223372036854775807, 1, {}},
        {"?page=%32&per=%35", 2, 5, slice(5, 5)},
        {"?page=2&x=%00", 2, 10, slice(10, 10)},  // a value the list does not read
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(pageIds(c.query, c.page, c.per, 12), c.items);
    }

    // The page's records carry their loads.
    auto r = get("equipments?page=2&per=1");
    ASSERT_EQ(r.status, 200u) << r.body;
    const auto& item = r.json().at("items").at(0);
    EXPECT_EQ(item.at("id"), json::value(ids[1]));
    EXPECT_EQ(item.at("model").at("product").at("code"), json::value("P-Paged"));
    EXPECT_EQ(item.at("equipmenttype").at("name"), json::value("Prime"));
    EXPECT_EQ(item.at("properties"), json::array());

    // A value must be a decimal integer from end to end and fit into 64 bits. Refused here are
    // letters, a fraction, an empty value, hexadecimal, an exponent, a number one beyond either
    // end of the range, a leading blank, and a zero byte alone, before or after digits. None of
    // them falls back to the default.
    for (auto query : {"?per=abc", "?page=1.5", "?per=", "?page=9223372036854775808", "?per=0x10", "?page=1e2",
                       "?per=-9223372036854775809", "?page=%202", "?page=%00", "?per=5%00", "?page=%002"}) {
        SCOPED_TRACE(query);
        expectError(get(std::string("equipments") + query), 502, "Something went wrong with this api.");
    }
    // Page and size are valid numbers, but the offset does not fit into 64 bits:
    // (9223372036854775807 - 1) * 2 in the first, 2 * 9223372036854775807 in the second. That is a
    // 400, unlike the 502 for a value that is no number.
    for (auto query : {"?page=9223372036854775807&per=2", "?page=3&per=9223372036854775807"}) {
        SCOPED_TRACE(query);
        expectError(get(std::string("equipments") + query), 400, "The requested page lies beyond the end of any list.");
    }

    // A row that cannot be read fails only the pages that hold it, and still counts.
    std::int64_t broken = std::stoll(
        svc().sql().scalar(R"(INSERT INTO equipment (number, "equipmentTypeId") VALUES ('x', 1) RETURNING id)"));
    EXPECT_EQ(pageIds("?page=1&per=12", 1, 12, 13), ids);
    EXPECT_EQ(pageIds("?page=14&per=1", 14, 1, 13), std::vector<std::int64_t>{});
    expectError(get("equipments?page=2&per=12"), 502, "Something went wrong with this api.");
    expectError(get("equipments?per=20"), 502, "Something went wrong with this api.");
    // Taken out with SQL in the same way it was put in. Left standing, it would count in the total
    // of 0 that the last line expects.
    svc().sql().query("DELETE FROM equipment WHERE id = $1", {str(broken)});

    for (auto id : ids) EXPECT_EQ(deleteId("equipments", id).status, 200u);
    remove(cat);
    // With the table empty again, page 2 lies past the end and is still answered with an empty
    // list, and the page asked for is reported unchanged.
    EXPECT_EQ(pageIds("?page=2", 2, 10, 0), std::vector<std::int64_t>{});
}

// ---- reverting the later steps ------------------------------------------------------------------------------

class CustomersEquipmentRevertTest : public ServiceTest {};

// Reverts six steps one at a time, newest first, and checks the table after each; then applies
// them again, oldest first, and expects the same shapes on the way back. It works on the database
// alone and sends no requests.
TEST_F(CustomersEquipmentRevertTest, LaterStepsRevertAndApplyAgain) {
    struct Case {
        fw::orm::Migration m;
        std::string table;
        std::string added;  // the columns the step adds, at the end of the table
        int foreignKeys;    // how many of them carry a foreign key
    };
    // Latest first, so that each revert meets the table as its step left it.
    std::vector<Case> cases = {
        {mdlEquipment::Mod1(), "equipment", "meterReading:text", 0},
        {mdlProduct::Mod1(), "product", "code:text", 0},
        {mdlContactInfo::Mod1(), "contactInfo", "label:text contactId:bigint", 1},
        {mdlContact::Mod1(), "contact", "description:text", 0},
        {mdlEquipment::AddParent(), "equipment", "parentId:bigint", 1},
        {mdlContact::makeParentCustomer(), "contact", "customerId:bigint", 1},
    };
    auto& sql = svc().sql();
    // The number of foreign keys is enough here, since the test of the links already checks where
    // each one points.
    auto keys = [&](const std::string& table) { return foreignKeysOf(sql, table).size(); };
    // The shape of the table just before each revert, at the same index as its case. The second
    // loop compares against it, so one entry must be added for every case, in order.
    std::vector<std::pair<std::string, std::size_t>> applied;
    for (auto& c : cases) {
        SCOPED_TRACE(c.m.name);
        auto before = columnsOf(sql, c.table);
        auto fks = keys(c.table);
        runStatements(sql, c.m.revert());
        // The columns that are left, followed by those the step adds, must give the old list. This
        // proves both that the right columns went and that they stood at the end. For contactInfo
        // the tail is label and contactId, which one revert removes together.
        EXPECT_EQ(columnsOf(sql, c.table) + " " + c.added, before);
        // The keys of the step are added to the new count and not subtracted from the old one, as
        // an unsigned subtraction would wrap around if the old count were too small.
        EXPECT_EQ(keys(c.table) + static_cast<std::size_t>(c.foreignKeys), fks);
        applied.push_back({before, fks});
    }
    // Counts down from the last case to the first, so the oldest step is applied first. Each added
    // column goes to the end of its table, so another order would swap parentId and meterReading
    // in equipment, or customerId and description in contact. The test in the loop head lowers i
    // before the body uses it, so the body sees 5 down to 0.
    for (std::size_t i = cases.size(); i-- > 0;) {
        SCOPED_TRACE(cases[i].m.name);
        runStatements(sql, cases[i].m.prepare());
        EXPECT_EQ(columnsOf(sql, cases[i].table), applied[i].first);
        EXPECT_EQ(keys(cases[i].table), applied[i].second);
    }
}

}  // namespace
