// Users, their login, the user-role link and the access-token table, black box against the running service:
// schema and migration places, password storage and secrecy, every login shape, the user routes and
// their messages, and the link table's rename step.

#include "App/Models/LinkingTables/mdlXUserRole.hpp"
#include "Support/ApiTest.hpp"
#include "Support/JsonChecks.hpp"
#include "Support/SchemaChecks.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <set>
#include <string>
#include <vector>

namespace json = boost::json;
using namespace testsupport;

namespace {

// Every refused login is compared with this one text, whether the name is unknown, the password
// wrong or the token unreadable, so the answer does not tell a client which part failed.
const std::string kLoginFailed = "Username or Password or Both are invalid.";
// The two blanks after the full stop belong to the expected text. The delete route gives this
// answer for an unreadable id and also for a well-formed id that has no row, as with 987654321
// below.
const std::string kUserNotDeleted = "User's ID was not supplied.  User will not be deleted";

// Whether any object anywhere in the value has a member of that name.
bool hasMemberAnywhere(const json::value& v, std::string_view name) {
    // A name counts as found even when its value is null, because the key is compared before the
    // value is looked into. Texts, numbers, booleans and nulls have no members and fall through to
    // false.
    if (v.is_object()) {
        for (auto& kv : v.as_object())
            if (kv.key() == name || hasMemberAnywhere(kv.value(), name)) return true;
    } else if (v.is_array()) {
        for (auto& e : v.as_array())
            if (hasMemberAnywhere(e, name)) return true;
    }
    return false;
}

// The form is "$2b$", two cost digits, "$" at index 6, then 53 characters of salt and hash, 60 in
// all. "$2b$04$short" has the right start and the right index 6 but is 12 characters long, so it
// is no hash. Testing the size first also keeps s[6] within the text.
bool isBcryptText(const std::string& s) {
    return s.size() == 60 && s.rfind("$2b$", 0) == 0 && s[6] == '$';
}

// These are the members of a user in create answers and where it is embedded in a division or a
// link. There is no password among them. Login and delete answers load more, and their tests
// append " roles workorders", with the leading blank as separator.
const std::string kUserMembers =
    "id number firstname lastname username email isactive division location gate createdate createuserid updatedate "
    "updateuserid";

// The helpers work on two levels: login, createUser and link go through the service's routes,
// while storedPassword, setStoredPassword and userCount go straight to the database. That lets a
// test compare what the service answers with what it really stored. Tests pick user names of their
// own and compare counts before and after instead of expecting fixed totals.
class UsersTest : public ApiTest {
protected:
    // The plain text, normally "name:password", is sealed as a whole and travels in the path.
    // Malformed shapes can therefore be sent through here too, such as a single field or a text
    // holding a NUL.
    static HttpResult login(const std::string& plain) { return get("users/login/" + svc().token(plain)); }

    // A user body with every member; `password` is left out when nullopt and sent as JSON otherwise
    // (so json::value(nullptr) sends null).
    static std::string userBody(const std::string& username, std::optional<json::value> password,
                                std::optional<std::int64_t> id = std::nullopt, json::object extra = {}) {
        // The defaults name no parent, in two accepted spellings: an empty object for division and
        // gate, and an id of null for location. All three members must still be there, or the
        // service answers 406.
        json::object o{{"number", "N-1"},          {"firstname", "Ada"},         {"lastname", "Byron"},
                       {"username", username},     {"email", "ada@example.org"}, {"isactive", true},
                       {"division", json::object{}}, {"location", {{"id", nullptr}}}, {"gate", json::object{}}};
        if (password) o["password"] = *password;
        // An id turns the post into an update, answered with 202; without one it creates a user
        // and answers 201.
        if (id) o["id"] = *id;
        // Extra members are assigned last, so they replace a default of the same key instead of
        // standing beside it. With {"firstname", "Renamed"} the body carries one firstname, the
        // new one.
        for (auto& kv : extra) o[kv.key()] = kv.value();
        return json::serialize(o);
    }
    static std::int64_t createUser(const std::string& username, std::optional<json::value> password) {
        return create("users", userBody(username, std::move(password)));
    }
    // An empty result has two meanings: there is no such row, or the row's password is null. Tests
    // that expect one of them must know from elsewhere whether the row exists, for example from
    // having just created it.
    static std::optional<std::string> storedPassword(std::int64_t id) {
        auto rows = svc().sql().query(R"(SELECT "password" FROM "user" WHERE "id" = $1)", {std::to_string(id)});
        if (rows.empty()) return std::nullopt;
        return rows[0][0];
    }
    // This writes past the service, so the text lands in the column unhashed. That is how a test
    // gets a row with a plain-text password, which creating a user through the route does not
    // produce.
    static void setStoredPassword(std::int64_t id, std::optional<std::string> value) {
        svc().sql().query(R"(UPDATE "user" SET "password" = $1 WHERE "id" = $2)", {value, std::to_string(id)});
    }
    static std::int64_t userCount() { return std::stoll(svc().sql().scalar(R"(SELECT count(*) FROM "user")")); }
    // The result is the id of the link row, not of the user or the role. A test needs it to remove
    // the link again before the user or role can be deleted.
    static std::int64_t link(std::int64_t user, std::int64_t role) {
        return create("xuserroles", R"({"user":{"id":)" + std::to_string(user) + R"(},"role":{"id":)" +
                                        std::to_string(role) + "}}");
    }
};

}  // namespace

// ---- migration places and schema ----------------------------------------------------------------------

TEST(UsersMigrationList, EveryStepStandsAtItsPlace) {
    // The keys are places in the whole migration list, so the gaps between them belong to steps of
    // other models. A step inserted ahead of one of these moves it to another place and this map
    // has to follow.
    const std::map<int, std::string> expected = {
        {19, "App.mdlRole.Create"},        {20, "App.mdlRole.Seed"},     {46, "App.mdlUser.Create"},
        {47, "App.mdlXUserRole.Create"},   {64, "App.mdlSegment.Create"}, {65, "App.mdlSegment.Seed"},
        {68, "App.mdlXUserRole.FixRoleId"}, {108, "App.Token.Create"},
    };
    expectMigrationPlaces(expected);
    // The user table needs the division, location and gate tables; the link and token tables need users.
    auto names = migrationNames();
    auto at = [&](const std::string& n) { return indexOf(names, n); };
    for (auto before : {"App.mdlDivision.Create", "App.mdlLocation.Create", "App.mdlGate.Create", "App.mdlRole.Create"})
        EXPECT_LT(at(before), at("App.mdlUser.Create")) << before;
    EXPECT_LT(at("App.mdlUser.Create"), at("App.mdlXUserRole.Create"));
    EXPECT_LT(at("App.mdlUser.Create"), at("App.Token.Create"));
}

// The common columns close every table here but token, which has its own creation time. Token's
// extra list of value, source and createdAt matches the inserts that
// TokenTableIsLeftToTheDatabaseChecks expects to be refused when one of them is left out; userId
// is not in it.
TEST_F(UsersTest, TablesHaveExactlyTheirColumnsInOrder) {
    // Only the token's text is unique; nothing else has an index besides its primary key.
    expectTableShapes(svc().sql(), {
        {"user",
         "id:bigint number:text firstName:text lastName:text username:text password:text email:text isActive:boolean "
         "divisionId:bigint locationId:bigint gateId:bigint" +
             kCommonColumns},
        {"xUserRole", "id:bigint userId:bigint roleId:bigint" + kCommonColumns},
        {"role", "id:bigint name:text description:text" + kCommonColumns},
        {"segment", "id:bigint name:text code:text description:text isActive:boolean" + kCommonColumns},
        {"token", "id:bigint userId:bigint value:text source:bigint createdAt:timestamptz expiresAt:timestamptz",
         {"value", "source", "createdAt"},
         {"unique btree (value)"}},
    });
}

// With no action on the keys, PostgreSQL refuses to delete a row that others still refer to,
// instead of removing or emptying the referring rows. The delete tests below meet that rule as a
// 409 answer.
TEST_F(UsersTest, ForeignKeysReferToIdsWithNoAction) {
    expectForeignKeys(svc().sql(), {
        {"user", {"divisionId->division.id", "locationId->location.id", "gateId->gate.id"}},
        {"xUserRole", {"userId->user.id", "roleId->role.id"}},
        {"role", {}},
        {"segment", {}},
        {"token", {"userId->user.id"}},
    });
}

TEST_F(UsersTest, MigrationLogRecordsEveryStep) {
    expectLoggedOnce(svc().sql(), {"App.mdlRole.Create", "App.mdlRole.Seed", "App.mdlUser.Create", "App.mdlXUserRole.Create",
                                   "App.mdlSegment.Create", "App.mdlSegment.Seed", "App.mdlXUserRole.FixRoleId",
                                   "App.Token.Create"});
}

// ---- passwords ------------------------------------------------------------------------------------------

TEST_F(UsersTest, CreateStoresAFreshlySaltedHashOfAnyText) {
    // The four texts cover an ordinary password, the empty one, multi-byte UTF-8, and 100 bytes,
    // which is more than the 72 that bcrypt reads. Each must be accepted, stored as a hash and
    // then log in.
    for (const std::string& pw : std::vector<std::string>{"s3cret", "", "with space and ünïcödé", std::string(100, 'x')}) {
        SCOPED_TRACE("password \"" + pw + "\"");
        // The name is built from the password's size in bytes and whether it is empty: "s3cret"
        // gives "hash-6-0" and the empty text "hash-0-1". The four sizes differ, so each round
        // logs in to its own user.
        const std::string name = "hash-" + std::to_string(pw.size()) + "-" + std::to_string(pw.empty());
        auto r = post("users", userBody(name, json::value(pw)));
        ASSERT_EQ(r.status, 201u) << r.body;
        EXPECT_EQ(members(r.json()), words(kUserMembers));
        auto id = r.json().at("id").as_int64();
        auto stored = storedPassword(id);
        ASSERT_TRUE(stored.has_value());
        EXPECT_TRUE(isBcryptText(*stored)) << *stored;
        EXPECT_EQ(login(name + ":" + pw).status, 200u);
        // A second user with the same password gets a hash of its own.
        auto twin = createUser(name + "-twin", json::value(pw));
        // A random salt goes into each hash, so equal passwords must not give equal column values.
        // Equal values would show that the salt is fixed or derived from the password.
        EXPECT_NE(storedPassword(twin), stored);
    }
}

TEST_F(UsersTest, NullOrAbsentPasswordStoresNullAndCannotLogIn) {
    auto absent = createUser("nopass-absent", std::nullopt);
    auto null = createUser("nopass-null", json::value(nullptr));
    for (auto id : {absent, null}) EXPECT_EQ(storedPassword(id), std::nullopt);
    // The token carries the empty password here. A null column must not pass for it, whereas a
    // user created with the password "" does log in with "name:".
    expectError(login("nopass-absent:"), 401, kLoginFailed);
    expectError(login("nopass-null:"), 401, kLoginFailed);
}

TEST_F(UsersTest, PasswordWithNulIsRefusedAtCreate) {
    auto before = userCount();
    // The length 5 is needed: built from the literal alone, the string would end at the NUL and be
    // "ab". The whole body is refused, so the count below must not move.
    expectError(post("users", userBody("nul-user", json::value(std::string("ab\0cd", 5)))), 406,
                "User json not formatted correctly or is missing parents.");
    EXPECT_EQ(userCount(), before);
}

TEST_F(UsersTest, UpdateKeepsThePasswordUnlessTheBodyCarriesOne) {
    auto id = createUser("updater", json::value("first"));
    auto hash = storedPassword(id);

    // An update without the member keeps the password. The stored hash is compared character by
    // character, because hashing the same password anew would still let the login pass but would
    // change the salt and so the column.
    auto r = post("users", userBody("updater", std::nullopt, id, {{"firstname", "Renamed"}}));
    ASSERT_EQ(r.status, 202u) << r.body;
    EXPECT_FALSE(r.json().as_object().contains("password"));
    EXPECT_EQ(storedPassword(id), hash);
    // An explicit null on update also means "leave it as it is", unlike on create, where null
    // stores null.
    ASSERT_EQ(post("users", userBody("updater", json::value(nullptr), id)).status, 202u);
    EXPECT_EQ(storedPassword(id), hash);
    EXPECT_EQ(login("updater:first").status, 200u);

    // A text in the body replaces the password. Both sides are checked: the old one must stop
    // working and the new one must work.
    ASSERT_EQ(post("users", userBody("updater", json::value("second"), id)).status, 202u);
    EXPECT_TRUE(isBcryptText(*storedPassword(id)));
    expectError(login("updater:first"), 401, kLoginFailed);
    EXPECT_EQ(login("updater:second").status, 200u);
    // The empty text is a password like any other, also on update.
    ASSERT_EQ(post("users", userBody("updater", json::value(""), id)).status, 202u);
    EXPECT_EQ(login("updater:").status, 200u);
}

TEST_F(UsersTest, NoAnswerEverCarriesAPassword) {
    // The created user refers to real parents, and a role link follows, because answers about
    // other records can embed the user, as the division's and the link's do. Those embedded copies
    // must leave the password out as well.
    auto division = create("divisions", R"({"name":"Secret division"})");
    auto location = create("locations", R"({"name":"Secret yard","state":{"id":1},"unit":{}})");
    auto gate = create("gates", R"({"name":"Secret gate","location":{"id":)" + std::to_string(location) + "}}");
    auto body = userBody("secretive", json::value("hunter2"), std::nullopt,
                         {{"division", {{"id", division}}}, {"location", {{"id", location}}}, {"gate", {{"id", gate}}}});
    auto created = post("users", body);
    ASSERT_EQ(created.status, 201u) << created.body;
    auto id = created.json().at("id").as_int64();
    auto linkId = link(id, 4);
    auto hash = *storedPassword(id);

    // The order matters twice. Entries of a braced list are evaluated from first to last, so the
    // update runs before the reads. And the checks at the end pick answers by position, 4 for the
    // division and 9 for the link, so a new entry belongs after those or the numbers must change.
    std::vector<std::pair<std::string, HttpResult>> answers = {
        {"create", created},
        {"update", post("users", userBody("secretive", json::value("hunter2"), id,
                                          {{"division", {{"id", division}}}, {"gate", {{"id", gate}}}}))},
        {"list", get("users")},
        {"login", login("secretive:hunter2")},
        {"divisions", get("divisions/" + svc().token(std::to_string(division)))},
        {"locations", get("locations/" + svc().token(std::to_string(location)))},
        {"gates", get("gates/" + svc().token(std::to_string(gate)))},
        {"role", get("roles/" + svc().token("4"))},
        {"roles", get("roles")},
        {"link", get("xuserroles/" + svc().token(std::to_string(linkId)))},
        {"links", get("xuserroles")},
    };
    hash = *storedPassword(id);  // the update hashed anew
    // The deletes come last and in this order: the link refers to the user, so deleting the user
    // first would be refused. The hash also has to be read before the user is gone, since there
    // would be no value to dereference afterwards.
    answers.emplace_back("link delete", deleteId("xuserroles", linkId));
    answers.emplace_back("user delete", deleteId("users", id));
    for (auto& [what, r] : answers) {
        SCOPED_TRACE(what);
        EXPECT_LT(r.status, 300u) << r.body;
        EXPECT_FALSE(hasMemberAnywhere(r.json(), "password")) << r.body;
        // Three searches of the raw text back up the member check, in case the secret stands under
        // another name. They look for the plain password, the hash now stored, and the prefix of
        // any bcrypt hash, which also catches the one from before the update.
        EXPECT_EQ(r.body.find("hunter2"), std::string::npos);
        EXPECT_EQ(r.body.find(hash), std::string::npos);
        EXPECT_EQ(r.body.find("$2b$"), std::string::npos);
    }
    // Nor does the log.
    auto output = svc().output();
    EXPECT_EQ(output.find("hunter2"), std::string::npos);
    EXPECT_EQ(output.find("$2b$"), std::string::npos);
    // The embedded user really is there, just without its password.
    auto divisionJson = answers[4].second.json();
    auto* inDivision = findId(divisionJson.at("users").as_array(), id);
    ASSERT_NE(inDivision, nullptr);
    EXPECT_EQ(members(*inDivision), words(kUserMembers));
    EXPECT_EQ(members(answers[9].second.json().at("user")), words(kUserMembers));
}

// ---- login ----------------------------------------------------------------------------------------------

TEST_F(UsersTest, LoginAnswersTheUserWithItsLoadsAndNoPassword) {
    auto division = create("divisions", R"({"name":"Login division"})");
    auto location = create("locations", R"({"name":"Login yard","state":{"id":1},"unit":{}})");
    auto id = create("users", userBody("loader", json::value("pw"), std::nullopt,
                                       {{"division", {{"id", division}}}, {"location", {{"id", location}}}}));
    // Role 4 is linked twice on purpose. The user must then list it twice, and the multiset {2, 4,
    // 4} below shows a dropped repeat that a plain set would hide.
    link(id, 2);
    link(id, 4);
    link(id, 4);

    auto r = login("loader:pw");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
    auto u = r.json().as_object();
    EXPECT_EQ(members(u), words(kUserMembers + " roles workorders"));
    EXPECT_EQ(u.at("id"), json::value(id));
    EXPECT_EQ(u.at("username"), json::value("loader"));
    EXPECT_EQ(u.at("division").at("name"), json::value("Login division"));
    EXPECT_EQ(u.at("location").at("name"), json::value("Login yard"));
    // A relation that was never set answers as an object with a null id, not as null or a missing
    // member, although the body was sent with an empty object.
    EXPECT_EQ(u.at("gate"), json::parse(R"({"id":null})"));
    // One entry per link row, each a plain role.
    std::multiset<std::int64_t> roles;
    for (auto& role : u.at("roles").as_array()) {
        roles.insert(role.at("id").as_int64());
        // A role inside a user does not list its users, while the role's own read answer does. So
        // the nesting stops after one level.
        EXPECT_EQ(members(role), words("id name description createdate createuserid updatedate updateuserid"));
    }
    EXPECT_EQ(roles, (std::multiset<std::int64_t>{2, 4, 4}));
    // The list carries the same loads.
    auto list = get("users").json();
    auto* listed = findId(list.as_array(), id);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(json::value(*listed), json::value(u));
}

TEST_F(UsersTest, LoginRefusesEverythingButAMatchingNameAndPassword) {
    auto id = createUser("Casey", json::value("Pa55word"));
    // These users really exist with a colon in the name or in the password. Their refusal below
    // therefore comes from the token's shape: it must hold exactly two fields, and "colon:name:pw"
    // and "colonpw:a:b" both split into three.
    createUser("colon:name", json::value("pw"));
    createUser("colonpw", json::value("a:b"));
    createUser("nulpw", json::value("ab"));
    struct Case {
        std::string what, plain;
        unsigned status;
    };
    // The lengths 10 and 9 count the NUL and what follows it. Without them both strings would end
    // after "nulpw:ab", eight characters, which is the valid login in the last case.
    const std::vector<Case> cases = {
        {"name and password", "Casey:Pa55word", 200},
        {"name in other case", "casey:Pa55word", 401},
        {"password in other case", "Casey:pa55word", 401},
        {"wrong password", "Casey:Pa55wor", 401},
        {"empty password", "Casey:", 401},
        {"trailing blank in name", "Casey :Pa55word", 401},
        {"unknown name", "Nobody:Pa55word", 401},
        {"one field naming the user's id", std::to_string(id), 401},
        {"one field, the name", "Casey", 401},
        {"three fields", "Casey:Pa55word:", 401},
        {"name with a colon", "colon:name:pw", 401},
        {"password with a colon", "colonpw:a:b", 401},
        // bcrypt reads its input up to a NUL: "ab\0c" must not pass for "ab".
        {"password with a NUL", std::string("nulpw:ab\0c", 10), 401},
        {"password with a trailing NUL", std::string("nulpw:ab\0", 9), 401},
        {"the NUL-free password", "nulpw:ab", 200},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = login(c.plain);
        if (c.status == 200)
            EXPECT_EQ(r.status, 200u) << r.body;
        else
            expectError(r, c.status, kLoginFailed);
    }
    // Tokens that do not open at all.
    for (const std::string& raw : std::vector<std::string>{"notatoken", "%FF%FE", svc().token("Casey:Pa55word").substr(4)}) {
        SCOPED_TRACE(raw);
        // An unreadable token gets the same status and text as a wrong password. It is not
        // reported as a malformed request.
        expectError(get("users/login/" + raw), 401, kLoginFailed);
    }
}

namespace {
// Letters drawn at random, so that the name does not shrink when PostgreSQL compresses it.
std::string randomLetters(std::size_t length, unsigned seed) {
    static const std::string kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // The seed is fixed by the caller, so a failing name comes up again on the next run with the
    // same library. Bounds of the distribution are inclusive, hence size() - 1: 52 letters give
    // indexes 0 to 51.
    std::mt19937 gen(seed);
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    std::string out(length, ' ');
    for (auto& c : out) c = kLetters[pick(gen)];
    return out;
}
}  // namespace

// 2,700 letters are more than a b-tree entry may hold; a login token of 4,000 still fits the request line,
// so the longest name only saves.
TEST_F(UsersTest, NamesOfAnyLengthSaveAndLogIn) {
    for (std::size_t length : {2700u, 4000u, 100000u}) {
        SCOPED_TRACE(length);
        // The length serves as seed too, so the three names differ in their letters and not just
        // in size.
        const std::string name = randomLetters(length, static_cast<unsigned>(length));
        auto saved = post("users", userBody(name, json::value("pw")));
        ASSERT_EQ(saved.status, 201u) << saved.body.substr(0, 300);
        const auto id = saved.json().at("id").as_int64();
        // PostgreSQL's length() counts characters. The names are plain ASCII letters, so the
        // number equals the size in bytes, and a name cut short on saving would show here.
        EXPECT_EQ(sqlValue(R"(SELECT length("username") FROM "user" WHERE "id" = $1)", id), std::to_string(length));
        // Saving the long name a second time, as an update, must work too. It also changes the
        // password, which is why the logins below use "pw2".
        EXPECT_EQ(post("users", userBody(name, json::value("pw2"), id)).status, 202u);
        if (length > 4000) continue;
        auto r = login(name + ":pw2");
        ASSERT_EQ(r.status, 200u) << r.body.substr(0, 300);
        EXPECT_EQ(r.json().at("id"), json::value(id));
        // The name without its last letter must not match. This shows that the lookup compares the
        // whole name even where the name is too long for an index entry.
        expectError(login(name.substr(0, length - 1) + ":pw2"), 401, kLoginFailed);
    }
}

// Stored text never holds a NUL, so a client text that holds one names no record, wherever the NUL stands:
// not the text cut short at it, not the text without it, and never a failure of the service.
TEST_F(UsersTest, TextsHoldingNulNameNothing) {
    using namespace std::string_literals;
    auto amy = createUser("amy", json::value("pw"));
    createUser("", json::value(""));  // what "\0:" or "\0:\0" would name with the NULs dropped or cut at
    auto role = create("roles", R"({"name":"Nul probe"})");
    // Both logins work without a NUL, the second with an empty name and an empty password. The
    // refusals that follow are thus due to the NUL and not to a missing user.
    ASSERT_EQ(login("amy:pw").status, 200u);
    ASSERT_EQ(login(":").status, 200u);

    // The s suffix keeps the NULs; a plain literal turned into a string would end at the first
    // one. Dropping the NULs, or cutting at them, would turn most of these into a login that has
    // just succeeded: "am\0y:pw" into "amy:pw", or "\0:" into ":".
    for (const std::string& plain : {"am\0y:pw"s, "\0amy:pw"s, "amy\0:pw"s, "amy:pw\0"s, "amy:\0pw"s, "amy\0"s,
                                     "\0:\0"s, "\0:"s, ":\0"s, "\0"s, "\0\0\0"s, "\0amy\0:\0pw\0"s}) {
        SCOPED_TRACE(json::serialize(json::value(plain)));
        expectError(login(plain), 401, kLoginFailed);
    }

    // The read and delete tokens, around an id that exists.
    auto idTexts = [](std::int64_t id) {
        // For id 12 the texts are "12\0", "\0" then 12, "12\0" then 8, "+\0" then 12, and two made
        // of NULs alone. Cut at the NUL, the third would name 12; with the NUL dropped, the fourth
        // would read "+12". The digits are joined on at run time, because "\012" in one literal is
        // a single character.
        const std::string n = std::to_string(id);
        return std::vector<std::string>{n + "\0"s, "\0"s + n, n + "\0" "8"s, "+\0"s + n, "\0"s, "\0\0"s};
    };
    for (const std::string& plain : idTexts(role)) {
        SCOPED_TRACE(json::serialize(json::value(plain)));
        expectError(get("roles/" + svc().token(plain)), 404, "Role was not found.");
        expectError(svc().del(kApi + "roles/" + svc().token(plain)), 404,
                    "Role's ID was not supplied.  Role will not be deleted");
    }
    for (const std::string& plain : idTexts(amy)) {
        SCOPED_TRACE(json::serialize(json::value(plain)));
        // Users have no read route by id, so the delete route is the one to try here.
        expectError(svc().del(kApi + "users/" + svc().token(plain)), 404, kUserNotDeleted);
    }
    // A NUL in the path segment itself, in place of the token or after it.
    for (const std::string& segment : {"%00"s, svc().token("amy:pw") + "%00"}) {
        SCOPED_TRACE(segment);
        expectError(get("users/login/" + segment), 401, kLoginFailed);
        expectError(get("roles/" + segment), 404, "Role was not found.");
        expectError(svc().del(kApi + "users/" + segment), 404, kUserNotDeleted);
    }
    // Query values are read by no plain list nor route with a token.
    EXPECT_EQ(get("roles?page=%00&x=%00").body, get("roles").body);
    EXPECT_EQ(login("amy:pw").body, get("users/login/" + svc().token("amy:pw") + "?x=%00").body);

    // Both records must have survived the delete attempts above, which checking the answers'
    // status alone would not prove.
    EXPECT_EQ(readId("roles", role).status, 200u);
    EXPECT_TRUE(storedPassword(amy).has_value());
}

TEST_F(UsersTest, LoginRouteMatchesInAnyLetterCase) {
    createUser("caseless", json::value("pw"));
    const std::string token = svc().token("caseless:pw");
    // The path varies in letter case but the token does not: base64 tells upper from lower case,
    // so changing it would make another token. The full path is spelled out here because the
    // version prefix is part of what varies.
    for (std::string path : {"/api/v2.0/users/login/", "/API/V2.0/USERS/LOGIN/", "/api/v2.0/Users/LogIn/"}) {
        auto r = svc().get(path + token);
        EXPECT_EQ(r.status, 200u) << path << ": " << r.body;
    }
    // A read route does not exist, and the login route needs its token.
    expectError(get("users/" + svc().token("1")), 404, "Not Found");
    // The bare "Not Found" stands for a path or method without a route. A route that ran and found
    // no record names its model instead, as in "Role was not found."
    expectError(get("users/login"), 404, "Not Found");
    expectError(svc().request("PUT", kApi + "users"), 404, "Not Found");
}

TEST_F(UsersTest, LoginTakesTheFirstUserWhosePasswordMatches) {
    // User names need not be unique. The first "twin" has another password, so the login has to go
    // on to the next row of that name instead of refusing at the first mismatch.
    auto wrong = createUser("twin", json::value("other"));
    auto right = createUser("twin", json::value("shared"));
    auto r = login("twin:shared");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.json().at("id"), json::value(right));
    EXPECT_NE(wrong, right);

    auto a = createUser("double", json::value("same"));
    auto b = createUser("double", json::value("same"));
    auto d = login("double:same");
    ASSERT_EQ(d.status, 200u) << d.body;
    auto got = d.json().at("id").as_int64();
    // When both rows match, either user is accepted, so no order among equal names is promised
    // here.
    EXPECT_TRUE(got == a || got == b) << got;
}

TEST_F(UsersTest, PlainTextStoredPasswordLogsInOnceAndIsHashed) {
    auto id = createUser("legacy", std::nullopt);
    // The row now holds a password as plain text. The first login that matches it must put a hash
    // in its place, while the near miss "plain-ol" below must be refused and leave the text alone.
    setStoredPassword(id, "plain-old");
    expectError(login("legacy:plain-ol"), 401, kLoginFailed);
    EXPECT_EQ(storedPassword(id), "plain-old");  // a failed login changes nothing

    auto r = login("legacy:plain-old");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.json().at("id"), json::value(id));
    auto stored = storedPassword(id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(isBcryptText(*stored)) << *stored;
    // From now on the hash does the checking.
    EXPECT_EQ(login("legacy:plain-old").status, 200u);
    // The hash must stay the same to the last character: replacing the text happens once, and
    // later logins just check against it.
    EXPECT_EQ(storedPassword(id), stored);
    expectError(login("legacy:plain-ol"), 401, kLoginFailed);

    // A stored empty text is the empty password; a text that merely starts like a hash is still plain.
    setStoredPassword(id, "");
    EXPECT_EQ(login("legacy:").status, 200u);
    EXPECT_TRUE(isBcryptText(*storedPassword(id)));
    setStoredPassword(id, "$2b$04$short");
    EXPECT_EQ(login("legacy:$2b$04$short").status, 200u);
    EXPECT_TRUE(isBcryptText(*storedPassword(id)));
}

// ---- create and delete ----------------------------------------------------------------------------------

TEST_F(UsersTest, CreateRefusesBodiesWithoutParentsAndUnknownParents) {
    const std::string notFormatted = "User json not formatted correctly or is missing parents.";
    auto before = userCount();
    // A parent may be an empty object but not missing, null or of another type, as the first three
    // bodies show. The others have a wrong type in the password, the active flag or a parent's id,
    // or are no object at all. These are 406, refused for their form.
    for (std::string body : {
             R"({"username":"x","division":{},"location":{}})",
             R"({"username":"x","division":{},"location":{},"gate":null})",
             R"({"username":"x","division":5,"location":{},"gate":{}})",
             R"({"username":"x","password":7,"division":{},"location":{},"gate":{}})",
             R"({"username":"x","isactive":"yes","division":{},"location":{},"gate":{}})",
             R"({"username":"x","division":{"id":"1"},"location":{},"gate":{}})",
             "[]",
         }) {
        SCOPED_TRACE(body);
        expectError(post("users", body), 406, notFormatted);
    }
    for (std::string parent : {"division", "location", "gate"}) {
        SCOPED_TRACE(parent);
        // Here the body is well formed but one parent's id has no row, so the answer is 409
        // instead of 406. The parents are tried one at a time, the other two keeping their empty
        // defaults.
        expectError(post("users", userBody("dangling", json::value("pw"), std::nullopt, {{parent, {{"id", 987654}}}})),
                    409, "Something conflicts in the database. User cannot be saved.");
    }
    EXPECT_EQ(userCount(), before);
    // Members for relations that are never stored are ignored.
    auto r = post("users", userBody("ignored", json::value("pw"), std::nullopt,
                                    {{"roles", json::array{json::object{{"id", 1}}}}, {"workorders", json::array{}}}));
    EXPECT_EQ(r.status, 201u) << r.body;
}

TEST_F(UsersTest, DeleteNeedsAnIdTokenAndAUserNobodyRefersTo) {
    auto id = createUser("deletable", json::value("pw"));
    // A login-shaped token names no user on the delete route.
    expectError(svc().del(kApi + "users/" + svc().token("deletable:pw")), 404, kUserNotDeleted);
    // A text that is no number and a well-formed id without a row give the same 404. The check
    // after them makes sure that none of the refused requests removed the user.
    expectError(svc().del(kApi + "users/" + svc().token("x")), 404, kUserNotDeleted);
    expectError(deleteId("users", 987654321), 404, kUserNotDeleted);
    ASSERT_TRUE(storedPassword(id).has_value());

    auto linkId = link(id, 1);
    expectError(deleteId("users", id), 409, "There was a conflict deleting User.  Make sure it has not children.");
    ASSERT_EQ(deleteId("xuserroles", linkId).status, 200u);

    // An access token refers to the user just the same.
    svc().sql().query(R"(INSERT INTO "token" ("userId", "value", "source", "createdAt") VALUES ($1, 'tok-1', 1, now()))",
                      {std::to_string(id)});
    expectError(deleteId("users", id), 409, "There was a conflict deleting User.  Make sure it has not children.");
    // The token is removed by SQL, as the service has no route for tokens. It also has to go for
    // the sake of TokenTableIsLeftToTheDatabaseChecks, which expects to find one row in the table.
    svc().sql().query(R"(DELETE FROM "token" WHERE "value" = 'tok-1')");

    auto r = deleteId("users", id);
    ASSERT_EQ(r.status, 200u) << r.body;
    // The delete answers with the user as it was, loads included. The roles are empty because the
    // link was deleted before.
    EXPECT_EQ(members(r.json()), words(kUserMembers + " roles workorders"));
    EXPECT_EQ(r.json().at("roles"), json::array());
    EXPECT_FALSE(storedPassword(id).has_value());
}

// ---- user-role link -------------------------------------------------------------------------------------

TEST_F(UsersTest, LinksLoadBothSidesAndMayRepeat) {
    auto user = createUser("linked", json::value("pw"));
    auto first = link(user, 7);
    auto second = link(user, 7);
    ASSERT_NE(first, second);

    auto created = post("xuserroles", R"({"user":{"id":)" + std::to_string(user) + R"(},"role":{"id":3}})");
    ASSERT_EQ(created.status, 201u) << created.body;
    EXPECT_EQ(members(created.json()), words("id user role createdate createuserid updatedate updateuserid"));
    // The create answer gives back just the parents' ids. The read answer further down has both
    // sides loaded with their own members.
    EXPECT_EQ(created.json().at("user"), json::value({{"id", user}}));
    EXPECT_EQ(created.json().at("role"), json::value({{"id", 3}}));

    auto read = get("xuserroles/" + svc().token(std::to_string(first)));
    ASSERT_EQ(read.status, 200u) << read.body;
    EXPECT_EQ(members(read.json().at("user")), words(kUserMembers));
    EXPECT_EQ(read.json().at("user").at("username"), json::value("linked"));
    EXPECT_EQ(members(read.json().at("role")), words("id name description createdate createuserid updatedate updateuserid"));
    EXPECT_EQ(read.json().at("role").at("name"), json::value("Operator"));

    // The role lists the user once per link row, and so does the user its role.
    auto role = get("roles/" + svc().token("7"));
    ASSERT_EQ(role.status, 200u) << role.body;
    auto roleUsers = role.json().at("users").as_array();
    // The role may have users from elsewhere, so this user's entries are counted instead of the
    // whole list. The two links to role 7 make 2; the third link goes to role 3 and shows up in
    // the user's own list of three.
    auto count = std::count_if(roleUsers.begin(), roleUsers.end(),
                               [&](const json::value& u) { return u.at("id") == json::value(user); });
    EXPECT_EQ(count, 2);
    auto list = get("users").json();
    auto* listed = findId(list.as_array(), user);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->at("roles").as_array().size(), 3u);

    // Deleting a linked role is refused; once the links are gone both sides are free again.
    expectError(deleteId("roles", 7), 409, "There was a conflict deleting Role.  Make sure it has not children.");
    auto linkId = created.json().at("id").as_int64();
    for (auto l : {first, second, linkId}) EXPECT_EQ(deleteId("xuserroles", l).status, 200u);
    // The pointer from findId points into an array that lives until the end of this statement.
    // Using it at once is fine; to keep it, the list must first be stored in a variable, as
    // further up.
    EXPECT_EQ(findId(get("users").json().as_array(), user)->at("roles"), json::array());
}

TEST_F(UsersTest, LinkBodiesNeedBothParentsThatExist) {
    auto user = createUser("linkbodies", json::value("pw"));
    const std::string u = std::to_string(user);
    const std::string before = svc().sql().scalar(R"(SELECT count(*) FROM "xUserRole")");
    // Both parents must be named by an id: a missing role, a null id, an empty object and a number
    // in place of the object are all refused. That is stricter than for a user's division,
    // location and gate, where the empty object means none.
    for (const std::string& body : std::vector<std::string>{
             R"({"user":{"id":)" + u + "}}", R"({"user":{"id":null},"role":{"id":1}})", R"({"user":{},"role":{"id":1}})",
             R"({"user":{"id":)" + u + R"(},"role":1})"}) {
        SCOPED_TRACE(body);
        expectError(post("xuserroles", body), 406, "XUserRole json not formatted correctly or is missing parents.");
    }
    for (const std::string& body : std::vector<std::string>{R"({"user":{"id":987654},"role":{"id":1}})",
                                                            R"({"user":{"id":)" + u + R"(},"role":{"id":987654}})"}) {
        SCOPED_TRACE(body);
        expectError(post("xuserroles", body), 409, "Something conflicts in the database. XUserRole cannot be saved.");
    }
    EXPECT_EQ(svc().sql().scalar(R"(SELECT count(*) FROM "xUserRole")"), before);
    expectUnreadable("xuserroles", "XUserRole", 987654);
}

TEST_F(UsersTest, FixRoleIdKeepsEveryValueAndTheForeignKey) {
    auto user = createUser("renamed", json::value("pw"));
    // Three different roles are used, so a step that lost or mixed up values would change the
    // snapshot. Equal roles could hide a swap.
    std::vector<std::int64_t> links = {link(user, 5), link(user, 9), link(user, 13)};
    auto snapshot = [] {
        return svc().sql().query(R"(SELECT "id", "userId", "roleId" FROM "xUserRole" ORDER BY "id")");
    };
    // This reads from PostgreSQL's catalog which column of the link table carries the foreign key
    // to role, giving for instance "roleId->role". The key has one column, so the first entry of
    // conkey is enough.
    auto fkColumn = [] {
        return svc().sql().scalar(
            "SELECT a.attname || '->' || f.relname FROM pg_constraint k JOIN pg_class c ON c.oid = k.conrelid "
            "JOIN pg_class f ON f.oid = k.confrelid JOIN pg_attribute a ON a.attrelid = k.conrelid "
            "AND a.attnum = k.conkey[1] WHERE k.contype = 'f' AND c.relname = 'xUserRole' AND f.relname = 'role'");
    };
    auto before = snapshot();
    auto step = mdlXUserRole::FixRoleId();
    EXPECT_EQ(step.name, "App.mdlXUserRole.FixRoleId");

    // Back to the first form: "roleid" with the same values and the same foreign key.
    for (auto& s : step.revert()) svc().sql().query(s.text);
    // From the revert until prepare has run, the table has its old column name, so nothing in
    // between may go through the service's link routes. The checks here are EXPECTs for a reason
    // worth keeping: a failed ASSERT would leave the test with the table still in the old form.
    EXPECT_EQ(fkColumn(), "roleid->role");
    EXPECT_EQ(svc().sql().query(R"(SELECT "id", "userId", "roleid" FROM "xUserRole" ORDER BY "id")"), before);
    // An empty result from tryExec means success, so a text is wanted here: the foreign key must
    // still refuse an unknown role while the column has its old name.
    EXPECT_NE(svc().sql().tryExec(R"(UPDATE "xUserRole" SET "roleid" = 987654 WHERE "id" = $1)",
                                  {std::to_string(links[0])}),
              "");

    for (auto& s : step.prepare()) svc().sql().query(s.text);
    EXPECT_EQ(fkColumn(), "roleId->role");
    EXPECT_EQ(snapshot(), before);
    // Quoted names in PostgreSQL keep their letter case, so "roleid" and "roleId" are two
    // different columns. A step that added the new one and left the old one behind would give "1".
    EXPECT_EQ(svc().sql().scalar("SELECT count(*) FROM information_schema.columns WHERE table_name = 'xUserRole' "
                                 "AND column_name = 'roleid'"),
              "0");
    // The service reads the table as before.
    auto r = get("xuserroles/" + svc().token(std::to_string(links[1])));
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.json().at("role").at("id"), json::value(9));
}

TEST_F(UsersTest, LinkRowWithoutAUserCannotBeRead) {
    // The database lets userId be null but the service does not, so such a row has to be inserted
    // by SQL.
    auto id = svc().sql().scalar(
        R"(INSERT INTO "xUserRole" ("roleId", "createDate", "updateDate") VALUES (1, now(), now()) RETURNING "id")");
    // One row without a user makes the whole list fail, not just its own read. It must therefore
    // be deleted again below, or later reads of the list would fail too.
    expectListFails("xuserroles");
    expectUnreadable("xuserroles", "XUserRole", std::stoll(id));
    svc().sql().query(R"(DELETE FROM "xUserRole" WHERE "id" = $1)", {id});
    EXPECT_EQ(get("xuserroles").status, 200u);
}

// ---- access tokens --------------------------------------------------------------------------------------

TEST_F(UsersTest, TokenTableIsLeftToTheDatabaseChecks) {
    auto user = std::to_string(createUser("tokenowner", json::value("pw")));
    auto& sql = svc().sql();
    EXPECT_EQ(sql.tryExec(R"(INSERT INTO "token" ("userId", "value", "source", "createdAt") VALUES ($1, 'dup', 0, now()))",
                          {user}),
              "");
    struct Case {
        std::string what, sql;
    };
    // Each insert differs from a valid one in a single point. The ones not about duplicates carry
    // values of their own, 'v2' to 'v4', or none, so the unique index is not what refuses them.
    // The cast makes $1 a number, so that an id far beyond the real ones can be computed.
    const std::vector<Case> refused = {
        {"duplicate value", R"(INSERT INTO "token" ("userId", "value", "source", "createdAt") VALUES ($1, 'dup', 1, now()))"},
        {"no value", R"(INSERT INTO "token" ("userId", "source", "createdAt") VALUES ($1, 1, now()))"},
        {"no source", R"(INSERT INTO "token" ("userId", "value", "createdAt") VALUES ($1, 'v2', now()))"},
        {"no creation time", R"(INSERT INTO "token" ("userId", "value", "source") VALUES ($1, 'v3', 1))"},
        {"unknown user", R"(INSERT INTO "token" ("userId", "value", "source", "createdAt") VALUES ($1::bigint + 1000000, 'v4', 1, now()))"},
    };
    for (auto& c : refused) EXPECT_NE(sql.tryExec(c.sql, {user}), "") << c.what;
    // The one row is the first insert, so the refused ones left nothing behind. This counts the
    // whole table and relies on other tests having removed their tokens.
    EXPECT_EQ(sql.scalar(R"(SELECT count(*) FROM "token")"), "1");
    sql.query(R"(DELETE FROM "token")");
    for (const std::string& path : std::vector<std::string>{"tokens", "token", "tokens/" + svc().token("1")})
        expectError(get(path), 404, "Not Found");
}

// ---- the login's lookup ---------------------------------------------------------------------------------

// The login finds the name through its index, whichever plan PostgreSQL makes of the prepared statement, on
// a table big enough that reading it whole would cost.
TEST(UsersLogin, LooksTheNameUpThroughItsIndex) {
    // This test has a database and a service process of its own, because it needs the debug log
    // switched on and thousands of users that would weigh on the lists of the other tests.
    TestDatabase db("loginplan");
    ServiceProcess svc(db, ServiceOptions{{}, {{"LOG_LEVEL", "debug"}}});
    auto& sql = db.sql();
    // The rows go straight into the table as "user 1" to "user 5000" and have no password. None is
    // called "nobody", so the login below is refused, but its lookup runs and is logged.
    sql.query(R"(INSERT INTO "user" ("username", "createDate", "updateDate") )"
              R"(SELECT 'user ' || g, now(), now() FROM generate_series(1, 5000) AS g)");
    // Fresh statistics tell the planner how big the table is. Without them it might choose its
    // plan from an outdated estimate.
    sql.query(R"(ANALYZE "user")");
    expectError(svc.get(kApi + "users/login/" + svc.token("nobody:pw")), 401, kLoginFailed);

    // The statement as the service logged it.
    std::string statement;
    // The log is read line by line, and the last debug line holding the lookup wins. Cutting off
    // the prefix leaves the bare statement, so the test explains exactly what the service ran and
    // not a copy that could drift from it.
    std::istringstream lines(svc.output());
    const std::string debug = "[ DEBUG ] ";
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(debug, 0) == 0 && line.find(R"(FROM "user" WHERE "username" = $1)") != std::string::npos)
            statement = line.substr(debug.size());
    ASSERT_FALSE(statement.empty()) << svc.output();
    sql.query("PREPARE login(text) AS " + statement);
    // A custom plan is made for the value at hand, a generic one without knowing it, and
    // PostgreSQL may use either for a prepared statement. Forcing each in turn covers both. The
    // setting and the prepared statement belong to the session, so all of this must run on one
    // connection.
    for (std::string mode : {"force_custom_plan", "force_generic_plan"}) {
        sql.query("SET plan_cache_mode = " + mode);
        std::string plan;
        for (const auto& row : sql.query("EXPLAIN EXECUTE login('nobody')")) plan += *row[0] + "\n";
        // EXPLAIN returns one row per line of the plan, joined above. Naming the index is not
        // enough by itself, so a sequential scan anywhere in the plan is ruled out as well.
        EXPECT_NE(plan.find("user_username_idx"), std::string::npos) << mode << ":\n" << plan;
        EXPECT_EQ(plan.find("Seq Scan"), std::string::npos) << mode << ":\n" << plan;
    }
    sql.query("RESET plan_cache_mode");
    sql.query("DEALLOCATE login");
}
