// The generic record layer on a small schema of its own: relation kinds, JSON in and out, unreadable rows,
// save semantics, paging and migrations, against a real database.

#include "Framework/Core/Loops.hpp"
#include "Framework/Db/Pg.hpp"
#include "Framework/Orm/Migration.hpp"
#include "Framework/Orm/Migrator.hpp"
#include "Framework/Orm/Model.hpp"
#include "Framework/Orm/Statements.hpp"
#include "Support/SchemaChecks.hpp"
#include "Support/TestDatabase.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>

#include <map>

using namespace fw::orm;
using testsupport::TestDatabase;

namespace {

// ---- the test schema -------------------------------------------------------------------------------------
struct tVet : Model<tVet> {
    // The seven structs come first with def() only declared, because the definitions below refer
    // to one another in a circle: tOwner names tPet's def for its children, and tPet names
    // tOwner's for its parent.
    static const TableDef& def();
};
struct tTag : Model<tTag> {
    static const TableDef& def();
};
struct tPet : Model<tPet> {
    static const TableDef& def();
};
struct tPetTag : Model<tPetTag> {
    static const TableDef& def();
};
struct tLicense : Model<tLicense> {
    static const TableDef& def();
};
struct tOwner : Model<tOwner> {
    static const TableDef& def();
};
struct tExtra : Model<tExtra> {
    static const TableDef& def();
};

// The definition is a static local, built on the first call and the same object from then on, so
// references to it stay good for the whole run. Relations are handed the address of the other
// table's def function and not its result, which lets tables that refer to each other be described
// at all.
const TableDef& tVet::def() {
    static const TableDef d{"tVet", "tVet", std::vector<Property>{id(), text("name")} + common()};
    return d;
}
// The mirror image of tPet's tags: the same link table with its two key columns swapped. It has no
// common(), and its table in schema() likewise has no commonColumns(); the two descriptions have
// to agree.
const TableDef& tTag::def() {
    static const TableDef d{"tTag", "tTag",
                            {id(), text("label"),
                             siblings("pets", &tPet::def, &tPetTag::def, "tagId", "petId").notLoaded()}};
    return d;
}
// The two parents differ in what they allow. A NULL ownerId makes the row unreadable for a query
// that loads the owner, while a NULL vetId is an ordinary value, written as {"id":null}. The order
// of the properties is also the order of the members in the JSON text.
const TableDef& tPet::def() {
    static const TableDef d{"tPet", "tPet",
                            std::vector<Property>{id(), text("name"), parent("owner", "ownerId", &tOwner::def),
                                                  optionalParent("vet", "vetId", &tVet::def),
                                                  siblings("tags", &tTag::def, &tPetTag::def, "petId", "tagId")} +
                                common()};
    return d;
}
const TableDef& tPetTag::def() {
    static const TableDef d{"tPetTag", "tPetTag",
                            {id(), parent("pet", "petId", &tPet::def).notLoaded(),
                             parent("tag", "tagId", &tTag::def).notLoaded()}};
    return d;
}
// The owner of a license is not loaded, so a license nested in its owner carries
// {"owner":{"id":n}} and does not lead back into the whole owner.
const TableDef& tLicense::def() {
    static const TableDef d{"tLicense", "tLicense",
                            {id(), text("code"), parent("owner", "ownerId", &tOwner::def).notLoaded()}};
    return d;
}
// One table with a property of nearly every type, so that most format and decoding checks can use
// it. The secret is accepted in a body but left out of answers. The loads of the pets name vet and
// tags and leave out owner, which is why a pet inside an owner shows its owner by id alone.
const TableDef& tOwner::def() {
    static const TableDef d{
        "tOwner", "tOwner",
        std::vector<Property>{id(), text("name"), text("secret", "secret", Hidden | KeepOnUpdate),
                              field("score", "score", Type::Float32), field("ratio", "ratio", Type::Double),
                              timestamp("born"), field("data", "data", Type::Bytea), boolean("active"),
                              text("nick", "nick", Required),
                              children("pets", &tPet::def, "ownerId").loads({{"vet"}, {"tags"}}),
                              optionalChild("license", &tLicense::def, "ownerId")} +
            common()};
    return d;
}

// This table is missing from schema() on purpose of the migration test, which creates it in a step
// of its own and expects it to be absent before that.
const TableDef& tExtra::def() {
    static const TableDef d{"tExtra", "tExtra", {id()}};
    return d;
}

std::vector<Migration> schema() {
    using namespace ddl;
    // The order matters, since a foreign key needs its target to exist: tOwner stands before tPet
    // and tLicense, and tPet and tTag stand before tPetTag. The vetId is a plain number without a
    // foreign key, so tests can store a vet that does not exist. The nick column accepts NULL
    // although the property is Required, which lets tests produce an unreadable row. The seed
    // gives the tags 1 and 2, whose ids and labels tests use literally.
    return {
        createMigration(&tOwner::def, std::vector<Column>{idColumn(), col("name", Type::Text), col("secret", Type::Text),
                                            col("score", Type::Float32), col("ratio", Type::Double), col("born", Type::Timestamp),
                                            col("data", Type::Bytea), col("active", Type::Bool), col("nick", Type::Text)} +
                            commonColumns()),
        createMigration(&tVet::def, std::vector<Column>{idColumn(), col("name", Type::Text)} + commonColumns()),
        createMigration(&tPet::def, std::vector<Column>{idColumn(), col("name", Type::Text), fk("ownerId", "tOwner"),
                                            col("vetId", Type::BigInt)} +
                            commonColumns()),
        createMigration(&tTag::def, {idColumn(), col("label", Type::Text)}),
        createMigration(&tPetTag::def, {idColumn(), fk("petId", "tPet"), fk("tagId", "tTag")}),
        createMigration(&tLicense::def, {idColumn(), col("code", Type::Text), fk("ownerId", "tOwner")}),
        seedMigration(&tTag::def, {"id", "label"}, {{1, "small"}, {2, "loud"}}),
    };
}

// All tests of the suite share one database, one loop and one migrated schema, and SetUp brings
// the data back to a known state between them. What SetUp does not reset, such as added tags,
// extra tables or session settings, a test has to undo itself.
class RecordLayer : public ::testing::Test {
protected:
    // The order follows the dependencies: the client needs the loops and the settings of the test
    // database, and the migrations need the client. The default database is set because queryOf
    // and save are given no database by their callers here.
    static void SetUpTestSuite() {
        db_ = std::make_unique<TestDatabase>("layer");
        loops_ = std::make_unique<fw::EventLoopGroup>(1);
        pg_ = std::make_unique<fw::pg::Database>(*loops_, db_->clientSettings());
        fw::pg::setDefaultDatabase(pg_.get());
        migrations_ = schema();
        Migrator m(*pg_, migrations_);
        run(m.migrate());
    }
    // Takes things down in the reverse order of their creation. The default pointer is cleared
    // first, so that it does not outlive the client it points to.
    static void TearDownTestSuite() {
        fw::pg::setDefaultDatabase(nullptr);
        pg_.reset();
        loops_.reset();
        db_.reset();
    }
    // The tTag table is left out because its two rows come from the seed migration, which runs
    // once per suite. CASCADE does not reach it either, as it refers to other tables by no foreign
    // key and is itself only referred to. RESTART IDENTITY makes the first row of each listed
    // table get id 1, a number that several tests write out literally.
    void SetUp() override {
        sql().query("TRUNCATE \"tPetTag\", \"tLicense\", \"tPet\", \"tOwner\", \"tVet\" RESTART IDENTITY CASCADE");
    }

    // Runs the coroutine on the loop and blocks the test's thread until it ends; an exception
    // thrown inside comes out of get(), which is what EXPECT_THROW relies on. It must not be
    // called from the loop itself, which would then wait for work that it alone can do. T may be
    // void, as with migrate().
    template <class T>
    static T run(boost::asio::awaitable<T> a) {
        return boost::asio::co_spawn(loops_->loop(0), std::move(a), boost::asio::use_future).get();
    }
    static testsupport::SqlConnection& sql() { return db_->sql(); }

    // Sets nick because a NULL there would make the row unreadable. The id comes back as text,
    // ready to be a parameter of the next statement; comparisons with JSON numbers convert it with
    // stoll.
    static std::string ownerRow(const std::string& name) {
        return sql().scalar("INSERT INTO \"tOwner\" (\"name\", \"nick\") VALUES ($1, 'n') RETURNING \"id\"", {name});
    }

    // Parsing the text back lets tests compare members by value. Checks on the exact text or the
    // member order use encodeRecord directly.
    static boost::json::value jsonOf(const Record& r) { return boost::json::parse(encodeRecord(r)); }

    static inline std::unique_ptr<TestDatabase> db_;
    static inline std::unique_ptr<fw::EventLoopGroup> loops_;
    static inline std::unique_ptr<fw::pg::Database> pg_;
    static inline std::vector<Migration> migrations_;
};

// The helpers below take the definition by reference, and a coroutine keeps just that reference
// while it is suspended. This holds because every def() passed to them returns a static object.
boost::asio::awaitable<std::vector<Record>> allOf(const TableDef& def) { co_return co_await queryOf(def).all(); }
// With loads set to null the query reads the table alone: parents come out by id only, and
// children, siblings and optional children are missing from the JSON.
boost::asio::awaitable<std::vector<Record>> allBare(const TableDef& def) {
    Query q = queryOf(def);
    q.loads = nullptr;
    co_return co_await q.all();
}
boost::asio::awaitable<std::string> allJsonBare(const TableDef& def) {
    Query q = queryOf(def);
    q.loads = nullptr;
    co_return co_await q.allJson();
}
// Turns a failed query into a word that can be compared. Other exceptions are not caught, so they
// leave through run and fail the test with their own message.
boost::asio::awaitable<std::string> directOutcome(const TableDef& def) {
    try {
        co_await allJsonBare(def);
        co_return "ok";
    } catch (const QueryError&) {
        co_return "failed";
    }
}
// Works on its own copy and hands it back, because save fills in the record it is given: after an
// insert the returned record has the new id and timestamps, while the caller's record is
// unchanged.
boost::asio::awaitable<Record> saved(Record r) {
    co_await save(r);
    co_return r;
}
// Keeps the two expected refusals apart: "missing" for an update whose id has no row, "refused"
// for a save that the database does not accept.
boost::asio::awaitable<std::string> saveOutcome(Record r) {
    try {
        co_await save(r);
        co_return "ok";
    } catch (const NotFoundError&) {
        co_return "missing";
    } catch (const SaveError&) {
        co_return "refused";
    }
}
// The counterpart of directOutcome for the record path with the default loads, so a fault in a
// loaded relation counts as a failure too.
boost::asio::awaitable<std::string> loadOutcome(const TableDef& def) {
    try {
        co_await queryOf(def).all();
        co_return "ok";
    } catch (const QueryError&) {
        co_return "failed";
    }
}

}  // namespace

TEST_F(RecordLayer, WritesParentsChildrenAndOptionalChildAsDeclared) {
    auto owner = ownerRow("Ann");
    auto vet = sql().scalar("INSERT INTO \"tVet\" (\"name\") VALUES ('Dr. V') RETURNING \"id\"");
    // Rex gets a vet and, below, three links; Tom gets neither. One answer thus shows both the
    // filled and the empty form of each relation.
    auto pet1 = sql().scalar("INSERT INTO \"tPet\" (\"name\", \"ownerId\", \"vetId\") VALUES ('Rex', $1, $2) RETURNING \"id\"", {owner, vet});
    sql().query("INSERT INTO \"tPet\" (\"name\", \"ownerId\") VALUES ('Tom', $1)", {owner});
    // A pet linked to the same tag twice is listed with it twice.
    sql().query("INSERT INTO \"tPetTag\" (\"petId\", \"tagId\") VALUES ($1, 1), ($1, 1), ($1, 2)", {pet1});
    sql().query("INSERT INTO \"tLicense\" (\"code\", \"ownerId\") VALUES ('L1', $1)", {owner});

    auto owners = run(allOf(tOwner::def()));
    ASSERT_EQ(owners.size(), 1u);
    auto j = jsonOf(owners[0]).as_object();
    EXPECT_FALSE(j.contains("secret")) << "hidden fields are never written";
    EXPECT_EQ(j.at("license").at("code"), "L1");
    // Comparing the whole object, and not just its id, proves that no further member of the owner
    // slipped in.
    EXPECT_EQ(j.at("license").at("owner").as_object(), (boost::json::object{{"id", std::stoll(owner)}}));
    auto& pets = j.at("pets").as_array();
    ASSERT_EQ(pets.size(), 2u);
    for (auto& p : pets) {
        auto& po = p.as_object();
        // Nested loads: the pets' vet and tags are loaded, their owner is not.
        EXPECT_EQ(po.at("owner").as_object(), (boost::json::object{{"id", std::stoll(owner)}}));
        if (po.at("name") == "Rex") {
            EXPECT_EQ(po.at("vet").at("name"), "Dr. V");
            EXPECT_FALSE(po.at("vet").as_object().contains("pets"));
            EXPECT_EQ(po.at("tags").as_array().size(), 3u);
        } else {
            // An absent optional parent is still an object, with a null id, whereas an absent
            // optional child is plain null, as checked further down. Clients see both forms, so
            // they must not be merged.
            EXPECT_EQ(po.at("vet").as_object(), (boost::json::object{{"id", nullptr}}));
            EXPECT_TRUE(po.at("tags").as_array().empty());
        }
    }

    // Without loads: parents as {"id":...}, no children members at all.
    auto bare = run(allBare(tPet::def()));
    for (auto& p : bare) {
        auto o = jsonOf(p).as_object();
        EXPECT_FALSE(o.contains("tags"));
        EXPECT_TRUE(o.at("owner").as_object().contains("id"));
    }

    // Siblings from the other side, and a missing optional child written as null.
    auto tags = run(allOf(tTag::def()));
    sql().query("DELETE FROM \"tLicense\"");
    owners = run(allOf(tOwner::def()));
    EXPECT_TRUE(jsonOf(owners[0]).as_object().at("license").is_null());
    EXPECT_EQ(jsonOf(owners[0]).as_object().count("pets"), 1u);
}

// Several rows naming one record: its optional child is the one with the lowest id, not whichever the
// database happens to return first (here the rows are stored with the highest id first).
TEST_F(RecordLayer, OptionalChildIsTheLowestIdAmongSeveral) {
    auto ann = ownerRow("Ann");
    auto bob = ownerRow("Bob");
    // Ann owns 7, 3 and 5, so her license is A3; Bob owns 9 and 8, so his is B8. In both cases the
    // expected row is neither the first one stored nor the first one inserted for that owner.
    sql().query("INSERT INTO \"tLicense\" (\"id\", \"code\", \"ownerId\") VALUES (7, 'A7', $1), (3, 'A3', $1), "
                "(9, 'B9', $2), (5, 'A5', $1), (8, 'B8', $2)",
                {ann, bob});
    // Guards the premise of the test: if the table handed out id 3 first, taking the first row
    // found would give Ann the right answer by luck.
    ASSERT_EQ(sql().scalar("SELECT \"id\" FROM \"tLicense\" LIMIT 1"), "7") << "the database returns another row first";
    std::map<std::string, std::string> codes;
    for (auto& o : run(allOf(tOwner::def()))) {
        auto j = jsonOf(o).as_object();
        codes[std::string(j.at("name").as_string())] = std::string(j.at("license").at("code").as_string());
    }
    EXPECT_EQ(codes, (std::map<std::string, std::string>{{"Ann", "A3"}, {"Bob", "B8"}}));
}

TEST_F(RecordLayer, MemberOrderAndValueFormats) {
    // Each value has an edge. The quote, backslash and line break need escaping; 1.1 as a 32-bit
    // float must not print as 1.10000002; 23:59:59.75+02 becomes 21:59:59Z, converted to UTC with
    // the fraction cut; the bytes 00 ff 41 become AP9B. The creation time lies one second before
    // 1970, where a wrong rounding of negative times would show.
    sql().query("INSERT INTO \"tOwner\" (\"name\", \"nick\", \"score\", \"ratio\", \"born\", \"data\", \"active\", \"createDate\") "
                "VALUES ('A\"b\\c\n', 'n', 1.1::real, 0.1, '2024-02-29 23:59:59.75+02', '\\x00ff41', true, '1969-12-31 23:59:59+00')");
    auto owners = run(allBare(tOwner::def()));
    ASSERT_EQ(owners.size(), 1u);
    std::string out = encodeRecord(owners[0]);
    EXPECT_EQ(out,
              "{\"id\":1,\"name\":\"A\\\"b\\\\c\\n\",\"score\":1.1,\"ratio\":0.1,\"born\":\"2024-02-29T21:59:59Z\","
              "\"data\":\"AP9B\",\"active\":true,\"nick\":\"n\",\"createdate\":\"1969-12-31T23:59:59Z\","
              "\"createuserid\":null,\"updatedate\":null,\"updateuserid\":null}");
    // Lists without loads are written straight from the database's answer: the same text.
    EXPECT_EQ(run(allJsonBare(tOwner::def())), encodeRecords(owners));
    sql().query("INSERT INTO \"tVet\" (\"name\") VALUES ('v')");
    auto owner = sql().scalar("SELECT \"id\" FROM \"tOwner\"");
    // One pet has NULL for name and vet, the other has both, so both branches of each column are
    // compared. The vet id 1 is the row inserted just above, since SetUp restarted the numbering.
    sql().query("INSERT INTO \"tPet\" (\"name\", \"ownerId\", \"vetId\") VALUES (NULL, $1, NULL), ('b', $1, 1)", {owner});
    EXPECT_EQ(run(allJsonBare(tPet::def())), encodeRecords(run(allBare(tPet::def()))));
}

TEST_F(RecordLayer, UnreadableRows) {
    auto owner = ownerRow("Ann");
    // NULL behind a required field: the whole list fails, also when written straight from the answer.
    sql().query("UPDATE \"tOwner\" SET \"nick\" = NULL");
    EXPECT_EQ(run(loadOutcome(tOwner::def())), "failed");
    EXPECT_EQ(run(directOutcome(tOwner::def())), "failed");
    sql().query("UPDATE \"tOwner\" SET \"nick\" = 'n'");
    EXPECT_EQ(run(loadOutcome(tOwner::def())), "ok");

    // A dangling optional parent fails only a query that loads it.
    sql().query("INSERT INTO \"tPet\" (\"name\", \"ownerId\", \"vetId\") VALUES ('Rex', $1, 999)", {owner});
    EXPECT_EQ(run(loadOutcome(tPet::def())), "failed");
    EXPECT_EQ(run(loadOutcome(tOwner::def())), "failed") << "the nested load of the pets' vet fails too";
    // Without loads nobody looks for vet 999; it is merely a number in a column, and the row is
    // readable.
    auto bare = run(allBare(tPet::def()));
    EXPECT_EQ(bare.size(), 1u);

    // NULL behind a required parent.
    sql().query("UPDATE \"tPet\" SET \"vetId\" = NULL, \"ownerId\" = NULL");
    // The vetId was cleared in the same update, so the dangling vet from before cannot be the
    // cause: the failure comes from the missing owner alone.
    EXPECT_EQ(run(loadOutcome(tPet::def())), "failed");
}

// Answers are written straight from the rows that a query and its loads read; they must be the very text
// that the records built from the same rows give, whatever the relations hold, and fail where those fail.
TEST_F(RecordLayer, AnswersWrittenFromRowsAreThoseOfTheRecords) {
    auto ann = sql().scalar("INSERT INTO \"tOwner\" (\"name\", \"nick\", \"secret\", \"score\", \"ratio\", \"born\", "
                            "\"data\", \"active\") VALUES ('Ann \"A\"', 'a', 's', 2.5, 1e-7, '2024-05-01 10:00:00+00', "
                            "'\\x00ff', false) RETURNING \"id\"");
    // The rows cover the shapes a relation can take. Ann has Rex with a vet and tag 2 linked
    // twice, and Kit without a vet; Bob has Tom, who shares Rex's vet, and Zed, whose vet has a
    // NULL name; Cid has nothing. Ann also has two licenses, stored with the higher id first.
    auto bob = ownerRow("Bob");
    ownerRow("Cid");  // no pets, no license
    auto v1 = sql().scalar("INSERT INTO \"tVet\" (\"name\") VALUES ('V1') RETURNING \"id\"");
    auto v2 = sql().scalar("INSERT INTO \"tVet\" (\"name\") VALUES (NULL) RETURNING \"id\"");
    auto rex = sql().scalar("INSERT INTO \"tPet\" (\"name\", \"ownerId\", \"vetId\") VALUES ('Rex', $1, $2) RETURNING \"id\"",
                            {ann, v1});
    auto tom = sql().scalar("INSERT INTO \"tPet\" (\"name\", \"ownerId\", \"vetId\") VALUES ('Tom', $1, $2) RETURNING \"id\"",
                            {bob, v1});
    sql().query("INSERT INTO \"tPet\" (\"name\", \"ownerId\", \"vetId\") VALUES ('Kit', $1, NULL), ('Zed', $2, $3)",
                {ann, bob, v2});
    sql().query("INSERT INTO \"tPetTag\" (\"petId\", \"tagId\") VALUES ($1, 2), ($1, 1), ($1, 2), ($2, 1)", {rex, tom});
    sql().query("INSERT INTO \"tLicense\" (\"id\", \"code\", \"ownerId\") VALUES (9, 'A9', $1), (4, 'A4', $1), (6, 'B6', $2)",
                {ann, bob});

    for (const TableDef* def : {&tOwner::def(), &tPet::def(), &tTag::def(), &tVet::def()}) {
        SCOPED_TRACE(std::string(def->table));
        EXPECT_EQ(run(queryOf(*def).allJson()), encodeRecords(run(queryOf(*def).all())));
        // There are three owners, four pets, two tags and two vets, so ids 3 and 4 exist in some
        // tables only and 99 in none. The two paths must agree on absence as well, which is
        // checked before either value is read.
        for (std::int64_t id : {1, 2, 3, 4, 99}) {
            auto direct = run(queryOf(*def, id).firstJson());
            auto rec = run(queryOf(*def, id).first());
            ASSERT_EQ(direct.has_value(), rec.has_value()) << id;
            if (rec) {
                EXPECT_EQ(*direct, encodeRecord(*rec)) << id;
            }
        }
        // The pages are a full first one, a second one, one larger than the table and one far past
        // the end. With two per page, page 2 holds two pets, one owner and no tag, so full,
        // partial and empty pages are all compared.
        for (auto [page, per] : {std::pair<std::int64_t, std::int64_t>{1, 2}, {2, 2}, {1, 50}, {7, 3}})
            EXPECT_EQ(run(queryOf(*def).paginateJson(page, per)), encodePage(run(queryOf(*def).paginate(page, per))))
                << page << "/" << per;
    }
    // The comparisons above would also pass if both paths were wrong in the same way, so a few
    // facts are checked against the inserted rows themselves.
    auto owners = boost::json::parse(run(queryOf(tOwner::def()).allJson())).as_array();
    ASSERT_EQ(owners.size(), 3u);
    EXPECT_EQ(owners[0].at("license").at("code"), "A4") << "the optional child with the lowest id";
    EXPECT_EQ(owners[0].at("pets").at(0).at("tags").as_array().size(), 3u);
    EXPECT_TRUE(owners[2].at("license").is_null());
    EXPECT_TRUE(owners[2].at("pets").as_array().empty());

    // Both ways fail alike: a dangling parent of a nested load, and a required member that is NULL in a
    // loaded parent.
    auto fails = []<class T>(boost::asio::awaitable<T> a) -> boost::asio::awaitable<std::string> {
        try {
            co_await std::move(a);
            co_return "ok";
        } catch (const QueryError& e) {
            // Tells an unreadable row from a query that failed for another reason, so that a mere
            // error in the statement cannot pass for the expected refusal.
            co_return e.failure == Failure::Unreadable ? "unreadable" : "failed";
        }
    };
    sql().query("UPDATE \"tPet\" SET \"vetId\" = 999 WHERE \"id\" = $1", {tom});
    EXPECT_EQ(run(fails(queryOf(tOwner::def()).allJson())), "unreadable");
    EXPECT_EQ(run(loadOutcome(tOwner::def())), "failed");
    EXPECT_EQ(run(fails(queryOf(tOwner::def(), std::stoll(ann)).firstJson())), "ok")
        << "only the records whose loads reach the dangling row fail";
    // Tom's dangling vet is removed before Bob's nick is cleared, so the next failure can come
    // only from the required member of the loaded owner.
    sql().query("UPDATE \"tPet\" SET \"vetId\" = NULL WHERE \"id\" = $1", {tom});
    sql().query("UPDATE \"tOwner\" SET \"nick\" = NULL WHERE \"id\" = $1", {bob});
    EXPECT_EQ(run(fails(queryOf(tPet::def()).allJson())), "unreadable");
    EXPECT_EQ(run(loadOutcome(tPet::def())), "failed");
}

TEST_F(RecordLayer, DecodingRefusesWhatIsNotARecord) {
    const TableDef& pet = tPet::def();
    // Ids are judged by value: 1.0 and 2e0 are whole numbers and pass, while 1.5, the text "1" and
    // 18446744073709551615, which is beyond a signed 64-bit integer, do not. An optional parent
    // may lack its id, but the member itself has to be an object. Members for siblings and unknown
    // members are skipped whatever they hold.
    struct Case {
        const char* body;
        bool ok;
    } cases[] = {
        {R"({"owner":{"id":1},"vet":{}})", true},
        {R"({"owner":{"id":1},"vet":{"id":null},"tags":"ignored","unknown":[1]})", true},
        {R"({"owner":{"id":1.0},"vet":{"id":2e0}})", true},
        {R"({"owner":{"id":1}})", false},                      // optional parent member missing
        {R"({"owner":{"id":1},"vet":null})", false},           // parent member null
        {R"({"owner":{},"vet":{}})", false},                   // required parent without id
        {R"({"owner":{"id":"1"},"vet":{}})", false},
        {R"({"owner":{"id":1.5},"vet":{}})", false},
        {R"({"owner":{"id":18446744073709551615},"vet":{}})", false},
        {R"({"owner":1,"vet":{}})", false},
        {R"({"id":"3","owner":{"id":1},"vet":{}})", false},
        {R"({"name":5,"owner":{"id":1},"vet":{}})", false},
        {R"([])", false},
        {R"("text")", false},
        {R"()", false},
        {R"({"owner":{"id":1},"vet":{})", false},
    };
    // Only DecodeError counts as a refusal; another exception type would end the test, so a
    // malformed body must not surface as a bare parser error.
    for (auto& c : cases) {
        bool ok = true;
        try {
            decodeRecord(pet, c.body);
        } catch (const DecodeError&) {
            ok = false;
        }
        EXPECT_EQ(ok, c.ok) << c.body;
    }
    const TableDef& owner = tOwner::def();
    // The offset is applied before the range check: 0000-01-01T00:00:00+00:01 is one minute before
    // year 0 begins, and 9999-12-31T23:59:59-00:01 falls into year 10000, though both look valid
    // as written. The 30th of February is refused even in the leap year 2024.
    struct FieldCase {
        const char* body;
        bool ok;
    } fields[] = {
        {R"({"nick":"n","score":3.4028234e38,"ratio":1e308,"active":false})", true},
        {R"({"nick":"n","score":3.5e38})", false},  // does not fit a 32-bit float
        {R"({"nick":"n","active":1})", false},
        {R"({"nick":"n","born":"2024-05-01T10:00:00Z"})", true},
        {R"({"nick":"n","born":"2024-05-01T10:00:00.5+02:00"})", true},
        {R"({"nick":"n","born":"2024-02-30T10:00:00Z"})", false},
        {R"({"nick":"n","born":"2024-05-01 10:00:00"})", false},
        {R"({"nick":"n","born":1714557600})", false},
        // Offsets that carry the instant out of the four-digit years, and the first and last instants in them.
        {R"({"nick":"n","born":"0000-01-01T00:00:00+00:01"})", false},
        {R"({"nick":"n","born":"9999-12-31T23:59:59-00:01"})", false},
        {R"({"nick":"n","born":"0000-01-01T00:00:00Z"})", true},
        {R"({"nick":"n","born":"9999-12-31T23:59:59.999999Z"})", true},
        {R"({"nick":"n","data":"AP9B"})", true},
        {R"({"nick":"n","data":"not base64!"})", false},
        {R"({"name":"x"})", false},  // required field missing
        {R"({"nick":null})", false},
    };
    for (auto& c : fields) {
        bool ok = true;
        try {
            decodeRecord(owner, c.body);
        } catch (const DecodeError&) {
            ok = false;
        }
        EXPECT_EQ(ok, c.ok) << c.body;
    }
    // 10:00:00.5 at +02:00 is 08:00:00.5 in UTC, and the written form drops the half second.
    auto r = decodeRecord(owner, R"({"nick":"n","born":"2024-05-01T10:00:00.5+02:00","score":1.1})");
    EXPECT_EQ(formatTimestamp(std::get<Timestamp>(r.get("born"))), "2024-05-01T08:00:00Z");
}

TEST_F(RecordLayer, SaveInsertsAndUpdatesWithTheServiceRules) {
    auto owner = ownerRow("Ann");
    auto vet = sql().scalar("INSERT INTO \"tVet\" (\"name\") VALUES ('V') RETURNING \"id\"");
    // The body names a creation time of its own, which the insert has to override.
    Record pet = decodeRecord(tPet::def(), R"({"name":"Rex","owner":{"id":)" + owner + R"(},"vet":{"id":)" + vet +
                                                 R"(},"createdate":"2000-01-01T00:00:00Z"})");
    Record ins = run(saved(pet));
    ASSERT_TRUE(ins.id());
    auto j = jsonOf(ins).as_object();
    EXPECT_NE(j.at("createdate"), "2000-01-01T00:00:00Z") << "an insert sets both timestamps to now";
    // Equality shows that both columns get one and the same instant and not two readings of the
    // clock.
    EXPECT_EQ(j.at("createdate"), j.at("updatedate"));
    std::string created = sql().scalar("SELECT \"createDate\"::text FROM \"tPet\"");

    // An update that leaves the optional parent and the creation time unset keeps both in the row.
    std::string id = std::to_string(*ins.id());
    // Here the returned record and the row differ on purpose. The record keeps what the body said,
    // so its vet id and creation time are null, while the row keeps the old values of both; save
    // does not read them back. The name has no such protection: missing from the body, it becomes
    // NULL in the row.
    Record upd = run(saved(decodeRecord(tPet::def(), R"({"id":)" + id + R"(,"owner":{"id":)" + owner + R"(},"vet":{}})")));
    auto uj = jsonOf(upd).as_object();
    EXPECT_EQ(uj.at("vet").as_object(), (boost::json::object{{"id", nullptr}}));
    EXPECT_TRUE(uj.at("name").is_null());
    EXPECT_TRUE(uj.at("createdate").is_null());
    EXPECT_FALSE(uj.at("updatedate").is_null());
    auto row = sql().query("SELECT \"name\", \"vetId\"::text, \"createDate\"::text FROM \"tPet\"")[0];
    EXPECT_FALSE(row[0]) << "fields without a value are written as NULL";
    EXPECT_EQ(row[1], vet);
    EXPECT_EQ(row[2], created);

    // A hidden keep-on-update field survives an update without it.
    Record o = run(saved(decodeRecord(tOwner::def(), R"({"nick":"n","secret":"s1"})")));
    std::string oid = std::to_string(*o.id());
    // The body has no secret, as a client that sends back an answer would not have one either,
    // because the field was hidden from it.
    run(saved(decodeRecord(tOwner::def(), R"({"id":)" + oid + R"(,"nick":"m"})")));
    EXPECT_EQ(sql().scalar("SELECT \"secret\" FROM \"tOwner\" WHERE \"id\" = $1", {oid}), "s1");

    // Update of a missing id, a foreign-key refusal, and text the database cannot hold.
    EXPECT_EQ(run(saveOutcome(decodeRecord(tPet::def(), R"({"id":424242,"owner":{"id":)" + owner + R"(},"vet":{}})"))), "missing");
    // The body decodes without complaint, since decoding does not look up the parent; the refusal
    // comes from the foreign key when the row is written.
    EXPECT_EQ(run(saveOutcome(decodeRecord(tPet::def(), R"({"owner":{"id":424242},"vet":{}})"))), "refused");
    EXPECT_EQ(run(saveOutcome(decodeRecord(tPet::def(), R"({"name":"a\u0000b","owner":{"id":)" + owner + R"(},"vet":{}})"))), "refused");
    // The one row is the pet inserted at the start and updated in place; none of the three refused
    // saves left anything.
    EXPECT_EQ(sql().scalar("SELECT COUNT(*) FROM \"tPet\""), "1");
}

TEST_F(RecordLayer, PagesAreOrderedAndCounted) {
    for (int i = 0; i < 25; ++i) ownerRow("o" + std::to_string(i));
    auto page = [&](std::int64_t p, std::int64_t per) {
        // The numbers are passed as parameters and not captured: parameters are copied into the
        // coroutine's own frame, whereas captures stay in the lambda object and are gone with it.
        return run([](std::int64_t p, std::int64_t per) -> boost::asio::awaitable<Page> {
            Query q = queryOf(tOwner::def());
            q.loads = nullptr;
            co_return co_await q.paginate(p, per);
        }(p, per));
    };
    // With 25 rows, pages of ten hold ids 1 to 10, 11 to 20 and 21 to 25, so page 3 has five
    // items. Page 9 is past the end: it is empty, not an error, and still reports the total of 25.
    auto p1 = page(1, 10), p3 = page(3, 10), p9 = page(9, 10);
    EXPECT_EQ(p1.total, 25);
    ASSERT_EQ(p1.items.size(), 10u);
    EXPECT_EQ(*p1.items[0].id(), 1);
    EXPECT_EQ(*p1.items[9].id(), 10);
    ASSERT_EQ(p3.items.size(), 5u);
    EXPECT_EQ(*p3.items[0].id(), 21);
    EXPECT_TRUE(p9.items.empty());
    EXPECT_EQ(p9.total, 25);
    EXPECT_EQ(boost::json::parse(encodePage(p9)), boost::json::parse(R"({"items":[],"metadata":{"page":9,"per":10,"total":25}})"));
}

// Text cannot hold NUL, so a filter on text holding one matches no row in any of the query's answers,
// also where the text without the NUL, or cut short at it, would match.
TEST_F(RecordLayer, TextFilterHoldingNulMatchesNoRow) {
    using namespace std::string_literals;
    // The names are chosen to be hit by mistake: "Bob" with a NUL at its end, or "Bo", NUL, "b"
    // with the NUL removed, would give Bob, and the latter cut short at the NUL would give Bo.
    ownerRow("Bob");
    ownerRow("Bo");
    auto nameIs = [](std::string name) {
        Query q = queryOf(tOwner::def());
        // The s suffix on the names below matters, because a string built from a plain literal
        // would end at its first NUL and the test would search for ordinary text.
        q.filters = {{"nick", "n"s}, {"name", std::move(name)}};
        return q;
    };
    // The control: the same filter finds Bob when the name has no NUL, so the empty answers below
    // are not due to the filter on nick or a misspelt column.
    ASSERT_EQ(run(nameIs("Bob").all()).size(), 1u);
    for (const std::string& name : {"Bob\0"s, "\0Bob"s, "Bo\0b"s, "\0"s}) {
        SCOPED_TRACE(boost::json::serialize(boost::json::value(name)));
        const Query q = nameIs(name);
        EXPECT_TRUE(run(q.all()).empty());
        EXPECT_FALSE(run(q.first()).has_value());
        EXPECT_EQ(run(q.allJson()), "[]");
        EXPECT_FALSE(run(q.firstJson()).has_value());
        Page page = run(q.paginate(1, 10));
        EXPECT_TRUE(page.items.empty());
        EXPECT_EQ(page.total, 0);
        EXPECT_EQ(run(q.paginateJson(1, 10)), encodePage(page));
    }
}

// A pet's tags come through the link table, each tag by its key. Here the statistics say that a pet has
// about two thousand links (all but two belong to twenty other pets), a guess that once made the planner
// hash the whole tag table on every load of a pet that has two; the load must reach the tags by their key
// and the links by their pet, under the plan that the first requests get and the generic one alike.
TEST_F(RecordLayer, SiblingsAreFetchedByKeyWhateverThePlannerExpects) {
    auto owner = ownerRow("Ann");
    auto pet = sql().scalar("INSERT INTO \"tPet\" (\"name\", \"ownerId\") VALUES ('Rex', $1) RETURNING \"id\"", {owner});
    sql().query("INSERT INTO \"tPetTag\" (\"petId\", \"tagId\") VALUES ($1, 1), ($1, 2)", {pet});
    sql().query("INSERT INTO \"tTag\" (\"label\") SELECT 'tag ' || g FROM generate_series(1, 2000) AS g");
    sql().query("INSERT INTO \"tPet\" (\"name\", \"ownerId\") SELECT 'other ' || g, $1 FROM generate_series(1, 20) AS g",
                {owner});
    // Twenty pets times 2002 tags are 40040 links. With Rex's two that is 40042 links over 21
    // pets, so the average that the planner works from is about 1907 per pet.
    sql().query("INSERT INTO \"tPetTag\" (\"petId\", \"tagId\") SELECT p.\"id\", t.\"id\" FROM \"tPet\" p, \"tTag\" t "
                "WHERE p.\"name\" LIKE 'other %'");
    // The planner uses stored statistics, which would not reliably reflect the new rows without an
    // explicit ANALYZE of both tables.
    sql().query("ANALYZE \"tTag\"");
    sql().query("ANALYZE \"tPetTag\"");

    // Loads Rex through the ordinary path, which both checks the result and makes the loop build
    // the statement that is looked up next.
    auto rex = run([](std::int64_t id) -> boost::asio::awaitable<std::optional<Record>> {
        co_return co_await queryOf(tPet::def(), id).first();
    }(std::stoll(pet)));
    ASSERT_TRUE(rex.has_value());
    auto tags = jsonOf(*rex).as_object().at("tags").as_array();
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].as_object().at("label"), "small");
    EXPECT_EQ(tags[1].as_object().at("label"), "loud");

    // The text of the statement that loaded them, as the loop's cache holds it.
    std::string text = run([]() -> boost::asio::awaitable<std::string> {
        // Runs on the loop because the cache belongs to it, and copies the text out before
        // returning. A statement that is not in the cache gives an empty text, which the assertion
        // below reports.
        const TableDef& def = tPet::def();
        const Property& rel = def.props[static_cast<std::size_t>(def.indexOf("tags"))];
        const std::string* s = detail::findStatement(detail::Shape::SelectSiblingsOf, tTag::def(), &rel);
        co_return s ? *s : std::string();
    }());
    ASSERT_FALSE(text.empty());
    std::map<std::string, std::string> plans;
    // The statement takes a list of pet ids, hence the array type, and is then executed for a list
    // of one.
    sql().query("PREPARE tags_of(bigint[]) AS " + text);
    for (std::string mode : {"force_custom_plan", "force_generic_plan"}) {
        // A custom plan is made for the actual parameter value, a generic one without knowing it.
        // PostgreSQL chooses between them by itself, so both are forced in turn to see each.
        sql().query("SET plan_cache_mode = " + mode);
        for (const auto& row : sql().query("EXPLAIN EXECUTE tags_of('{" + pet + "}')")) plans[mode] += *row[0] + "\n";
    }
    // The session is shared by the whole suite, so the setting and the prepared statement must not
    // stay behind.
    sql().query("RESET plan_cache_mode");
    sql().query("DEALLOCATE tags_of");
    // SetUp does not touch tTag, so the test removes its own tags. The links go first because
    // their foreign keys point at the tags. Setting the sequence to the highest id left, 2, makes
    // the next tag number 3, which the seed test expects.
    sql().query("DELETE FROM \"tPetTag\"");
    sql().query("DELETE FROM \"tTag\" WHERE \"id\" > 2");
    sql().query("SELECT setval(pg_get_serial_sequence('\"tTag\"', 'id'), max(\"id\")) FROM \"tTag\"");
    for (const auto& [mode, plan] : plans) {
        // The plans were collected before the cleanup and are judged after it. Both must reach
        // tTag through its primary key, and a sequential scan of any table, the link table
        // included, counts as a failure.
        EXPECT_NE(plan.find("Index Scan using \"tTag_pkey\""), std::string::npos) << mode << ":\n" << plan;
        EXPECT_EQ(plan.find("Seq Scan"), std::string::npos) << mode << ":\n" << plan;
    }
}

TEST_F(RecordLayer, FailedMigrationLeavesNothingBehindAndRunsAgain) {
    using namespace ddl;
    std::vector<Migration> list = schema();
    // The first statement succeeds and only the second one fails, so there is a created table to
    // take back; a migration that failed at once would prove nothing about the rollback.
    std::vector<Sql> failing = createTable("tExtra", {idColumn()});
    failing.push_back(Sql{"SELECT * FROM \"noSuchTable\""});
    list.push_back(migration(&tExtra::def, "Create", failing, {dropTable("tExtra")}));
    Migrator m(*pg_, list);
    EXPECT_THROW(run(m.migrate()), fw::pg::Error);
    // to_regclass gives NULL for an unknown table where a direct query would raise an error, so
    // absence can be tested without a failing statement.
    EXPECT_EQ(sql().scalar("SELECT to_regclass('\"tExtra\"')::text"), "") << "the failed step was rolled back";
    EXPECT_EQ(sql().scalar("SELECT COUNT(*) FROM \"_migration_log\" WHERE \"name\" = 'App.tExtra.Create'"), "0");

    // The same migration name with steps that work: since the failed attempt left no entry in the
    // log, it is still pending and can run.
    list.back() = migration(&tExtra::def, "Create", createTable("tExtra", {idColumn()}), {dropTable("tExtra")});
    Migrator again(*pg_, list);
    EXPECT_EQ(run(again.pending()), std::vector<std::string>{"App.tExtra.Create"});
    run(again.migrate());
    // The suite's schema was the first batch and this run is the second. The migrations already in
    // the log were not run again.
    EXPECT_EQ(sql().scalar("SELECT COUNT(DISTINCT \"batch\") FROM \"_migration_log\""), "2");
    EXPECT_TRUE(run(again.pending()).empty());
    EXPECT_EQ(run(again.lastBatch()), std::vector<std::string>{"App.tExtra.Create"});
    // Takes back the newest batch alone, so the tables that the other tests share remain. The
    // migration is pending again afterwards, because its log entry is removed along with its
    // table.
    run(again.revertLastBatch());
    EXPECT_EQ(sql().scalar("SELECT to_regclass('\"tExtra\"')::text"), "");
    EXPECT_EQ(run(again.pending()), std::vector<std::string>{"App.tExtra.Create"});
}

TEST_F(RecordLayer, SeedWithIdsMovesTheIdentityPastThem) {
    // Explicit ids do not advance an identity column by themselves. Had the seed of 1 and 2 not
    // moved it, this insert would be given 1 and clash with the existing tag.
    Record t = run(saved(decodeRecord(tTag::def(), R"({"label":"new"})")));
    EXPECT_EQ(*t.id(), 3);
    // SetUp leaves tTag alone, so the added tag has to go by hand.
    sql().query("DELETE FROM \"tTag\" WHERE \"id\" = 3");
}

// An alteration states its steps only; the revert is their inverses in reverse order, so applying and
// reverting leaves the table as it was, values carried both ways included.
TEST_F(RecordLayer, AlterationRevertsItsStepsInReverse) {
    using namespace ddl;
    using testsupport::columnsOf;
    using testsupport::foreignKeysOf;
    sql().query("CREATE TABLE \"tAlter\" (\"id\" BIGINT PRIMARY KEY GENERATED BY DEFAULT AS IDENTITY, \"old\" TEXT, "
                "\"n\" TEXT, \"ownerRef\" BIGINT)");
    sql().query("INSERT INTO \"tAlter\" (\"old\", \"n\") VALUES ('kept', '42')");
    // Being static, the definition can be used in the lambda below without a capture, and so the
    // lambda can still stand in for a plain def function.
    static const TableDef def{"tAlter", "tAlter", {id()}};
    // The values are copied to fresh before old is dropped. On the way back the reverse order
    // renames the column to fresh, adds old again, copies the values into it and only then drops
    // fresh; in any other order "kept" would be lost. The drop and the type change name their
    // inverse themselves, because neither says what the column was before.
    Migration m = alterMigration([]() -> const TableDef& { return def; }, "Mod1",
                                 {
                                     addColumn(fk("ownerId", "tOwner")),
                                     addColumn(col("fresh", Type::Text)),
                                     copyValues("old", "fresh"),
                                     dropColumn("old").revertWith(addColumn(col("old", Type::Text))),
                                     renameColumn("fresh", "renamed"),
                                     addForeignKey("ownerRef", "tOwner"),
                                     changeType("n", Type::BigInt).revertWith(changeType("n", Type::Text)),
                                 });
    EXPECT_EQ(m.name, "App.tAlter.Mod1");
    testsupport::runStatements(sql(), m.prepare());
    EXPECT_EQ(columnsOf(sql(), "tAlter"), "id:bigint n:bigint ownerRef:bigint ownerId:bigint renamed:text");
    EXPECT_EQ(foreignKeysOf(sql(), "tAlter"), (testsupport::ForeignKeys{"ownerId->tOwner.id", "ownerRef->tOwner.id"}));
    EXPECT_EQ(sql().scalar("SELECT \"renamed\" || ':' || \"n\" FROM \"tAlter\""), "kept:42");

    testsupport::runStatements(sql(), m.revert());
    // The column old now stands last: it was added anew, and PostgreSQL appends new columns. What
    // is restored is the set of columns, their types and values, not their positions.
    EXPECT_EQ(columnsOf(sql(), "tAlter"), "id:bigint n:text ownerRef:bigint old:text");
    EXPECT_EQ(foreignKeysOf(sql(), "tAlter"), testsupport::ForeignKeys{});
    EXPECT_EQ(sql().scalar("SELECT \"old\" || ':' || \"n\" FROM \"tAlter\""), "kept:42");
    // SetUp does not know this table, so the test drops it.
    sql().query("DROP TABLE \"tAlter\"");
}

TEST_F(RecordLayer, AlterationWithoutAnInverseIsRefused) {
    using namespace ddl;
    // A dropped column's type and a changed column's former type cannot be told from the step
    // itself. Without revertWith the migration is refused while it is being built, before any
    // statement reaches a database.
    EXPECT_THROW(alterMigration(&tVet::def, "Mod9", {dropColumn("name")}), std::logic_error);
    EXPECT_THROW(alterMigration(&tVet::def, "Mod9", {changeType("name", Type::BigInt)}), std::logic_error);
}

// A double written in an answer reads back as the very same double: these texts are the shortest forms of
// doubles that a plain Boost.JSON parse lands one step away from.
TEST(RecordJson, DoublesReadBackExactly) {
    for (const char* text : {"1.3927926388013963e-143", "1.8088101387491814e-140", "5.409760742964738e+124", "0.1", "-2.5"}) {
        double expected = 0;
        std::string_view sv(text);
        // from_chars gives the double nearest to the text, which serves as the reference for the
        // decoder.
        std::from_chars(sv.data(), sv.data() + sv.size(), expected);
        Record r = decodeRecord(tOwner::def(), std::string(R"({"nick":"n","ratio":)") + text + "}");
        const auto* got = std::get_if<double>(&r.get("ratio"));
        ASSERT_NE(got, nullptr) << text;
        EXPECT_EQ(*got, expected) << text;
        // The written text must equal the input, not just denote the same number, so the texts are
        // spelled as the encoder writes them, with e+124 and not e124.
        EXPECT_NE(encodeRecord(r).find(std::string("\"ratio\":") + text), std::string::npos) << encodeRecord(r);
    }
    // A number beyond the largest double is an error and does not turn into infinity.
    EXPECT_THROW(decodeRecord(tOwner::def(), R"({"nick":"n","ratio":1e400})"), DecodeError);
    // The object is complete before the stray characters; text after the value is refused and not
    // ignored.
    EXPECT_THROW(decodeRecord(tOwner::def(), R"({"nick":"n","ratio":1.5} x)"), DecodeError);
}

// The largest 32-bit float is written as 3.4028235e38, which lies above it as a double: it still reads back,
// while a number that would round beyond every float is refused.
TEST(RecordJson, LargestFloatReadsBack) {
    // The largest float is about 3.40282347e38, and numbers up to about 3.40282357e38, half a step
    // above it, still round to it. So 3.40282356e38 is accepted and 3.4028236e38 is not, and every
    // accepted text is written back in the same form.
    for (const char* text : {"3.4028234e38", "3.4028235e38", "-3.4028235e38", "3.40282356e38"}) {
        Record r = decodeRecord(tOwner::def(), std::string(R"({"nick":"n","score":)") + text + "}");
        EXPECT_NE(encodeRecord(r).find("\"score\":" + std::string(text[0] == '-' ? "-" : "") + "3.4028235e+38"), std::string::npos)
            << text << " " << encodeRecord(r);
    }
    for (const char* text : {"3.4028236e38", "3.5e38", "-1e39"})
        EXPECT_THROW(decodeRecord(tOwner::def(), std::string(R"({"nick":"n","score":)") + text + "}"), DecodeError) << text;
}

// A number whose text is exactly an integer is kept as one for the integer members; the floating-point members
// still read from it the double nearest to the text, and a negative zero stays negative.
TEST(RecordJson, FloatingMembersReadIntegralTextsAsTheirNearestDouble) {
    // The texts sit where a detour through integers would do harm: 9007199254740993 is 2^53 + 1,
    // which no double holds, so it rounds to 9007199254740992; 1e19 and -9223372036854775809 lie
    // outside the signed 64-bit range; and an integer zero has no sign to keep for -0.0 and -0e5.
    for (const char* text : {"3.0", "2.5e1", "-0.0", "-0e5", "0.0", "9007199254740993.0", "9.007199254740993e15",
                             "1e19", "-9223372036854775809", "18446744073709551615.0", "-1e-400", "123456789e-3"}) {
        double nearest = 0;
        std::string_view sv(text);
        std::from_chars(sv.data(), sv.data() + sv.size(), nearest);
        // from_chars reports such a number as out of range and leaves the variable as it was, a
        // positive zero, so the expected value is set by hand.
        if (sv == "-1e-400") nearest = -0.0;  // below every double: a zero of the text's sign
        Record r = decodeRecord(tOwner::def(), std::string(R"({"nick":"n","ratio":)") + text + ",\"score\":" + text + "}");
        const auto* ratio = std::get_if<double>(&r.get("ratio"));
        const auto* score = std::get_if<double>(&r.get("score"));
        ASSERT_TRUE(ratio && score) << text;
        EXPECT_EQ(*ratio, nearest) << text;
        // The sign is compared separately because 0.0 == -0.0 is true, so the check above cannot
        // see a lost minus.
        EXPECT_EQ(std::signbit(*ratio), std::signbit(nearest)) << text;
        // The score is kept as a double but rounded to 32 bits first: 123456789e-3 is 123456.789
        // as the ratio and 123456.7890625 as the score.
        EXPECT_EQ(*score, static_cast<double>(static_cast<float>(nearest))) << text;
        EXPECT_EQ(std::signbit(*score), std::signbit(nearest)) << text;
    }
}
