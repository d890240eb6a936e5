#pragma once
// Black-box suites that talk to the service's collections under /api/v2.0/ by path word and key id.
//
//   class GatesTest : public testsupport::ApiTest {};
//   TEST_F(GatesTest, Reads) {
//       auto id = create("gates", R"({"name":"North","location":{"id":1}})");
//       EXPECT_EQ(readId("gates", id).status, 200u);
//       expectError(deleteId("gates", 987654), 404, "Gate's ID was not supplied.  Gate will not be deleted");
//   }

#include "Support/ServiceFixture.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

inline const std::string kApi = "/api/v2.0/";
inline const std::string kJsonContentType = "application/json; charset=utf-8";

// An error answer: the status, a JSON body that is exactly {"error": true, "reason": reason}, sent as JSON.
void expectError(const HttpResult& r, unsigned status, const std::string& reason);

// How an answer's member names are compared with the expected words.
enum class MemberOrder { Any, AsWritten };

class ApiTest : public ServiceTest {
protected:
    // Paths are relative to kApi: "roles", "users/login/<token>".
    static HttpResult get(const std::string& path);
    static HttpResult post(const std::string& path, const std::string& body);  // sent as application/json
    // The collection's record operations, the id sealed into a key token.
    static HttpResult readId(const std::string& path, std::int64_t id);
    static HttpResult deleteId(const std::string& path, std::int64_t id);
    // Inserts through the collection and gives the new id (-1, and a failure, when the insert is refused).
    static std::int64_t create(const std::string& path, const std::string& body);
    // The first value a statement gives on the service's database ("" for NULL or no row), with text
    // parameters or with one id as its $1.
    static std::string sqlValue(const std::string& query, const std::vector<std::optional<std::string>>& params = {});
    static std::string sqlValue(const std::string& query, std::int64_t id);

    // The list breaks as a whole, as it does when one row's parent cannot be loaded.
    static void expectListFails(const std::string& path);
    // Neither a read nor a delete finds the id.
    static void expectUnreadable(const std::string& path, const std::string& entity, std::int64_t id);
    // What every collection answers alike: its list (the path word in any letter case), the messages for an
    // unknown id, for tokens that name no id and for bodies that are no record of it.
    static void expectCollectionMessages(const std::string& path, const std::string& entity);
    // After a seed that numbered its rows itself, an insert still gets an id past the highest seeded one.
    static void expectFreshIdAfterSeed(const std::string& path, std::int64_t highestSeeded);
    // Follows one new record through insert, list, read and delete: the insert answers `createMembers`, the
    // list element `listMembers`, the read answers that element and the delete what the read did; after the
    // delete the id reads as not found. Wrap in ASSERT_NO_FATAL_FAILURE to stop at the first broken step.
    static void expectRecordRoundTrip(const std::string& path, const std::string& body,
                                      const std::string& createMembers, const std::string& listMembers,
                                      MemberOrder order);
    // The same for several collections, members in the order written, each case traced by its path.
    struct RecordCase {
        std::string path;
        std::string body;
        std::string createMembers;
        std::string listMembers;
    };
    static void expectRecordRoundTrips(const std::vector<RecordCase>& cases);
};

}  // namespace testsupport
