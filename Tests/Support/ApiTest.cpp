/*
 * Turns the black-box checks on the service's collections into HTTP calls and GoogleTest
 * expectations. The small request methods put the API prefix before a path, and the ones that take
 * an id first seal it into a key token with the running service's key. The larger checks are built
 * from these: they send requests, compare status and JSON, and report through EXPECT where the
 * rest can go on and through ASSERT where later steps need the result. An ASSERT leaves just the
 * method it stands in, so a caller that must stop too has to ask for it.
 */
#include "Support/ApiTest.hpp"

#include "Support/JsonChecks.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace testsupport {

namespace json = boost::json;

namespace {

std::string notFound(const std::string& entity) { return entity + " was not found."; }
// The two blanks between the sentences are part of the text that expectError compares.
std::string notDeleted(const std::string& entity) {
    return entity + "'s ID was not supplied.  " + entity + " will not be deleted";
}
std::string notFormatted(const std::string& entity) {
    return entity + " json not formatted correctly or is missing parents.";
}

// AsWritten compares one joined text, so a changed order fails; Any compares sets, where "id name"
// and "name id" are equal.
void expectMembers(const json::value& v, const std::string& want, MemberOrder order) {
    if (order == MemberOrder::AsWritten)
        EXPECT_EQ(memberList(v), want);
    else
        EXPECT_EQ(members(v), words(want));
}

}  // namespace

void expectError(const HttpResult& r, unsigned status, const std::string& reason) {
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(r.header("content-type"), kJsonContentType) << r.body;
    // Boost.JSON compares objects without regard to member order, so a missing or additional
    // member fails here but a swapped pair does not.
    EXPECT_EQ(r.json(), json::value(json::object{{"error", true}, {"reason", reason}})) << r.body;
}

HttpResult ApiTest::get(const std::string& path) { return svc().get(kApi + path); }

HttpResult ApiTest::post(const std::string& path, const std::string& body) {
    return svc().request("POST", kApi + path, body, {{"Content-Type", "application/json"}});
}

HttpResult ApiTest::readId(const std::string& path, std::int64_t id) {
    return svc().get(kApi + path + "/" + svc().token(std::to_string(id)));
}

HttpResult ApiTest::deleteId(const std::string& path, std::int64_t id) {
    return svc().del(kApi + path + "/" + svc().token(std::to_string(id)));
}

std::int64_t ApiTest::create(const std::string& path, const std::string& body) {
    auto r = post(path, body);
    EXPECT_EQ(r.status, 201u) << path << " " << body << " -> " << r.body;
    // EXPECT does not end the method, so a refused insert has to leave here: an error body has no
    // "id", and at() would throw.
    if (r.status != 201) return -1;
    return r.json().at("id").as_int64();
}

std::string ApiTest::sqlValue(const std::string& query, const std::vector<std::optional<std::string>>& params) {
    return svc().sql().scalar(query, params);
}

std::string ApiTest::sqlValue(const std::string& query, std::int64_t id) {
    return svc().sql().scalar(query, {std::to_string(id)});
}

void ApiTest::expectListFails(const std::string& path) {
    expectError(get(path), 502, "Something went wrong with this api.");
}

void ApiTest::expectUnreadable(const std::string& path, const std::string& entity, std::int64_t id) {
    expectError(readId(path, id), 404, notFound(entity));
    expectError(deleteId(path, id), 404, notDeleted(entity));
}

void ApiTest::expectCollectionMessages(const std::string& path, const std::string& entity) {
    EXPECT_EQ(get(path).status, 200u);
    std::string upper = path;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // Goes through svc() because get() would put the lower-case prefix in front: "gates" is asked
    // for as /API/V2.0/GATES.
    EXPECT_EQ(svc().get("/API/V2.0/" + upper).status, 200u);
    // The id must be one that the collection does not hold, or the delete inside would remove a
    // real row.
    expectUnreadable(path, entity, 987654321);
    // A token whose plain text holds two fields, or no integer, or that is no token at all, names nothing.
    expectError(svc().get(kApi + path + "/" + svc().token("1:2")), 404, notFound(entity));
    expectError(svc().del(kApi + path + "/" + svc().token("one")), 404, notDeleted(entity));
    expectError(svc().get(kApi + path + "/notatoken"), 404, notFound(entity));
    // In turn: an array instead of an object, text that is not JSON, an id given as text, and a
    // name given as a number.
    for (auto body : {"[]", "{", R"({"id":"7"})", R"({"name":5})"}) {
        SCOPED_TRACE(body);
        expectError(post(path, body), 406, notFormatted(entity));
    }
}

void ApiTest::expectFreshIdAfterSeed(const std::string& path, std::int64_t highestSeeded) {
    auto r = post(path, R"({"name":"Added"})");
    // Stops before the body is read as a record; the delete below then takes the added row away
    // again.
    ASSERT_EQ(r.status, 201u) << path << ": " << r.body;
    auto id = r.json().at("id").as_int64();
    EXPECT_GT(id, highestSeeded) << path;
    EXPECT_EQ(deleteId(path, id).status, 200u) << path;
}

void ApiTest::expectRecordRoundTrip(const std::string& path, const std::string& body, const std::string& createMembers,
                                    const std::string& listMembers, MemberOrder order) {
    auto r = post(path, body);
    ASSERT_EQ(r.status, 201u) << r.body;
    auto created = r.json();
    expectMembers(created, createMembers, order);
    auto id = created.at("id").as_int64();

    auto list = get(path);
    ASSERT_EQ(list.status, 200u) << list.body;
    // The pointer reaches into the JSON value that `list` keeps after its first json() call, so
    // `list` has to outlive `inList`.
    auto* inList = findId(list.json().as_array(), id);
    ASSERT_NE(inList, nullptr);
    expectMembers(*inList, listMembers, order);

    auto read = readId(path, id);
    ASSERT_EQ(read.status, 200u) << read.body;
    // The element is wrapped in a json::value so that both sides of the comparison have the same
    // type.
    EXPECT_EQ(read.json(), json::value(*inList));

    auto gone = deleteId(path, id);
    ASSERT_EQ(gone.status, 200u) << gone.body;
    EXPECT_EQ(gone.json(), read.json());
    EXPECT_EQ(readId(path, id).status, 404u);
}

void ApiTest::expectRecordRoundTrips(const std::vector<RecordCase>& cases) {
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A fatal failure inside the round trip returns from that call alone; this wrapper ends
        // the loop too, so the cases after a broken one are not run.
        ASSERT_NO_FATAL_FAILURE(
            expectRecordRoundTrip(c.path, c.body, c.createMembers, c.listMembers, MemberOrder::AsWritten));
    }
}

}  // namespace testsupport
