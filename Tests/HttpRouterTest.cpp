/*
 * Checks how a request target becomes a handler, a pattern and decoded parameters, and how the
 * helpers below that step treat raw bytes. The router tests register routes through nested groups,
 * put a method and target into a request, call match on it, and read the result from the fields
 * match filled in. Handlers are only looked up here, never run. The fixture's tests share one
 * route table, built anew for each; the remaining tests build their own router or call the path,
 * query and header functions directly.
 */
#include "Framework/Http/Router.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace fw::http;

namespace {

Handler noop() {
    return [](Request&) -> boost::asio::awaitable<Response> { co_return Response::text(200, ""); };
}

struct Match {
    std::string pattern;  // "" when nothing matched
    std::vector<std::pair<std::string, PathParam>> params;
};

// Goes through a fresh request, because match reports the pattern and parameters by writing them
// into the request and returns only the handler. The check inside ties the two together: a null
// handler must come with an empty pattern, which lets the tables below use "" for "no route".
Match matchOf(const Router& router, Method m, std::string target) {
    Request req;
    req.method = m;
    req.target = std::move(target);
    const Handler* h = router.match(req);
    EXPECT_EQ(h == nullptr, req.routePattern.empty());
    return {req.routePattern, req.params};
}

// The shape of the service's route table: a banner on the base path and collections below it.
class RouterTest : public ::testing::Test {
protected:
    // Runs before each test of the fixture, on a router that is new for that test.
    void SetUp() override {
        auto api = router.root().grouped("api").grouped("v2.0");
        api.get("", noop());
        auto items = api.grouped("items");
        items.get("", noop());
        items.get(":x", noop());
        items.post("", noop());
        items.del(":x", noop());
        // Neither group has a route of its own, so /api/v2.0/users/UsEr finds nothing, while one
        // segment below login is a parameter.
        api.grouped("users").grouped("login").get(":x", noop());
        // A constant word and a parameter at the same place: the word is preferred, but a dead end below
        // it must fall back to the parameter.
        api.get("tree/fixed/leaf", noop());
        api.get("tree/:x/other", noop());
    }
    Router router;
};

}  // namespace

TEST_F(RouterTest, MatchesWordsWithoutCaseAndKeepsTokensAsSent) {
    struct Case {
        Method method;
        std::string target;
        std::string pattern;                  // expected; "" = no route
        // nullopt demands that no parameters are filled in, both for a miss and for a route made
        // of constant words.
        std::optional<std::string> x;         // expected value of ":x"
        // Whether the decoded value is UTF-8. A bad value still matches: %FF yields the single
        // byte FF with valid false, and the route is found all the same.
        bool valid = true;
    };
    // Empty segments, the query and the scheme with its host play no part in matching. Escapes are
    // decoded within their segment, so a%2Fb%3D%3d is the one value a/b==, whereas a/b is two
    // segments and has no route. An escape that is not hexadecimal, such as %zz, stays as it is
    // and counts as valid.
    const std::vector<Case> cases = {
        {Method::GET, "/api/v2.0", "/api/v2.0", std::nullopt},
        {Method::GET, "/API/V2.0", "/api/v2.0", std::nullopt},
        {Method::GET, "/api/v2.0/", "/api/v2.0", std::nullopt},
        {Method::GET, "//api//v2.0//", "/api/v2.0", std::nullopt},
        {Method::GET, "/api/v2.0?x=1", "/api/v2.0", std::nullopt},
        {Method::GET, "/api/v2.0/?items", "/api/v2.0", std::nullopt},
        {Method::GET, "http://example.test/api/v2.0", "/api/v2.0", std::nullopt},
        {Method::POST, "/api/v2.0", "", std::nullopt},
        {Method::DELETE_, "/api/v2.0", "", std::nullopt},
        {Method::GET, "/api", "", std::nullopt},
        {Method::GET, "/v2.0", "", std::nullopt},
        {Method::GET, "/", "", std::nullopt},
        {Method::GET, "/api/v2.0/Items", "/api/v2.0/items", std::nullopt},
        {Method::GET, "/api/v2.0/iTEMS/", "/api/v2.0/items", std::nullopt},
        {Method::GET, "/api/v2.0/items/AbC+dEf=", "/api/v2.0/items/:x", "AbC+dEf="},
        {Method::GET, "/api/v2.0/items//AbC//", "/api/v2.0/items/:x", "AbC"},
        {Method::GET, "/api/v2.0/items/a%2Fb%3D%3d", "/api/v2.0/items/:x", "a/b=="},
        {Method::GET, "/api/v2.0/items/ITEMS", "/api/v2.0/items/:x", "ITEMS"},
        {Method::GET, "/api/v2.0/items/tok?x=other", "/api/v2.0/items/:x", "tok"},
        {Method::GET, "/api/v2.0/items/%FF", "/api/v2.0/items/:x", "\xFF", false},
        {Method::GET, "/api/v2.0/items/%C3%A9", "/api/v2.0/items/:x", "\xC3\xA9", true},
        {Method::GET, "/api/v2.0/items/%zz", "/api/v2.0/items/:x", "%zz"},
        {Method::DELETE_, "/API/v2.0/ITEMS/Tok", "/api/v2.0/items/:x", "Tok"},
        {Method::PUT, "/api/v2.0/items/Tok", "", std::nullopt},
        {Method::GET, "/api/v2.0/items/a/b", "", std::nullopt},
        {Method::GET, "/api/v2.0/Users/LOGIN/UsEr", "/api/v2.0/users/login/:x", "UsEr"},
        {Method::GET, "/api/v2.0/users/UsEr", "", std::nullopt},
        {Method::GET, "/api/v2.0/tree/fixed/leaf", "/api/v2.0/tree/fixed/leaf", std::nullopt},
        {Method::GET, "/api/v2.0/tree/fixed/other", "/api/v2.0/tree/:x/other", "fixed"},
        {Method::GET, "/api/v2.0/tree/FIXED/other", "/api/v2.0/tree/:x/other", "FIXED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(methodName(c.method)) + " " + c.target);
        Match m = matchOf(router, c.method, c.target);
        EXPECT_EQ(m.pattern, c.pattern);
        if (!c.x) {
            EXPECT_TRUE(m.params.empty());
            continue;
        }
        // Stops here on a wrong count, as the lines below index the first element.
        ASSERT_EQ(m.params.size(), 1u);
        EXPECT_EQ(m.params[0].first, "x");
        EXPECT_EQ(m.params[0].second.value, *c.x);
        EXPECT_EQ(m.params[0].second.valid, c.valid);
    }
}

// One request is matched twice. The first match fills in x and the pattern; the second misses and
// must clear both, or the request would still look routed to the earlier path.
TEST_F(RouterTest, MatchResetsWhatAnEarlierMatchFilledIn) {
    Request req;
    req.method = Method::GET;
    req.target = "/api/v2.0/items/tok";
    ASSERT_NE(router.match(req), nullptr);
    req.target = "/nowhere";
    EXPECT_EQ(router.match(req), nullptr);
    EXPECT_TRUE(req.params.empty());
    EXPECT_TRUE(req.routePattern.empty());
}

TEST_F(RouterTest, LogPathNeverShowsAToken) {
    struct Case {
        Method method;
        std::string target;
        std::string logged;
    };
    // With a route the log shows its pattern, so the case of the words and the query are gone.
    // Without one it goes segment by segment: %76%32.0 decodes to v2.0, a known word, and stays,
    // while a and b become :x. The name of a parameter is no word either, so the x in /SecretTok/x
    // is masked too.
    const std::vector<Case> cases = {
        {Method::GET, "/api/v2.0/items/SecretTok", "/api/v2.0/items/:x"},
        {Method::GET, "/API/V2.0/ITEMS/SecretTok?q=1", "/api/v2.0/items/:x"},
        {Method::GET, "/api/v2.0/users/login/SecretTok", "/api/v2.0/users/login/:x"},
        {Method::GET, "/api/v2.0", "/api/v2.0"},
        // No route: words of the route table stay (as sent, decoded), everything else is masked.
        {Method::PUT, "/api/v2.0/items/SecretTok", "/api/v2.0/items/:x"},
        {Method::GET, "/api/v2.0/tokens/SecretTok", "/api/v2.0/:x/:x"},
        {Method::GET, "/Api/%76%32.0/Items/a/b", "/Api/v2.0/Items/:x/:x"},
        {Method::GET, "/SecretTok/x", "/:x/:x"},
        {Method::GET, "//", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Request req;
        req.method = c.method;
        req.target = c.target;
        // Must come before logPath, which relies on what match left in the request; the handler
        // itself is not needed, and a miss is a valid outcome.
        router.match(req);
        EXPECT_EQ(router.logPath(req), c.logged);
    }
}

// Parameter names do not tell routes apart: dup/:first and dup/:second are equal for GET, and the
// later one stays listed but is not reached. The same path under POST is a separate route. Listed
// patterns are normalised, with one leading slash and no trailing one.
TEST(Router, FirstOfTwoEqualRoutesWinsAndAllAreListedInOrder) {
    Router router;
    auto root = router.root();
    root.get("dup/:first", noop());
    root.get("/dup/:second/", noop());
    root.post("dup/:other", noop());
    root.grouped("a/b").get("", noop());

    Match m = matchOf(router, Method::GET, "/dup/v");
    ASSERT_EQ(m.params.size(), 1u);
    EXPECT_EQ(m.params[0].first, "first");
    EXPECT_EQ(matchOf(router, Method::POST, "/dup/v").params.at(0).first, "other");

    const auto& routes = router.routes();
    ASSERT_EQ(routes.size(), 4u);
    EXPECT_EQ(routes[0].method, Method::GET);
    EXPECT_EQ(routes[0].pattern, "/dup/:first");
    EXPECT_EQ(routes[1].pattern, "/dup/:second");
    EXPECT_EQ(routes[2].method, Method::POST);
    EXPECT_EQ(routes[3].pattern, "/a/b");
}

// Both "/" and an empty target have no segments and reach the root route. Its pattern is "/" and
// not "", which keeps it distinct from a miss.
TEST(Router, RootRouteAndParameterNamesOtherThanX) {
    Router router;
    router.root().get("", noop());
    router.root().get(":id/:part", noop());
    EXPECT_EQ(matchOf(router, Method::GET, "/").pattern, "/");
    EXPECT_EQ(matchOf(router, Method::GET, "").pattern, "/");
    Match m = matchOf(router, Method::GET, "/7/Nine");
    ASSERT_EQ(m.params.size(), 2u);
    EXPECT_EQ(m.params[0].first, "id");
    EXPECT_EQ(m.params[0].second.value, "7");
    EXPECT_EQ(m.params[1].first, "part");
    EXPECT_EQ(m.params[1].second.value, "Nine");
    EXPECT_EQ(router.routes()[0].pattern, "/");
}

TEST(PathHelpers, PercentDecoding) {
    struct Case {
        std::string in;
        bool plus;
        std::string out;
    };
    // The flag turns a literal plus into a space, but not one that came from %2B. Incomplete or
    // non-hexadecimal escapes are copied unchanged. The zero byte needs the string constructor
    // with a count, since a literal would end at it and give an empty string.
    const std::vector<Case> cases = {
        {"abc", false, "abc"},         {"a%20b", false, "a b"},     {"a+b", false, "a+b"},
        {"a+b", true, "a b"},          {"%2B", true, "+"},          {"%", false, "%"},
        {"%4", false, "%4"},           {"%4g", false, "%4g"},       {"100%", false, "100%"},
        {"%e2%82%AC", false, "\xE2\x82\xAC"}, {"%00", false, std::string(1, '\0')},
    };
    for (const auto& c : cases) EXPECT_EQ(percentDecode(c.in, c.plus), c.out) << c.in;
}

TEST(PathHelpers, Utf8Validation) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // Well-formed bit patterns are not enough: C0 AF would decode to 2F, which fits in one byte,
    // ED A0 80 to U+D800, and F4 90 80 80 to U+110000. In E2 28 A1 the second byte lacks the
    // leading bits 10 of a continuation.
    const std::vector<Case> cases = {
        {"", true},
        {"plain ascii", true},
        {"\xC3\xA9", true},              // é
        {"\xE2\x82\xAC", true},          // €
        {"\xF0\x9F\x98\x80", true},      // emoji
        {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
        {"\xFF", false},
        {"\xC3", false},                 // truncated
        {"\xC0\xAF", false},             // overlong '/'
        {"\xE0\x80\xAF", false},         // overlong '/'
        {"\xED\xA0\x80", false},         // surrogate
        {"\xF4\x90\x80\x80", false},     // above U+10FFFF
        {"\xE2\x28\xA1", false},         // bad continuation
        {"a\x80", false},                // stray continuation
    };
    for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

// Cutting at each slash gives seven pieces, four of them empty, which leaves a, %2F and b%FF. Were
// decoding done first, %2F would act as a separator and vanish.
TEST(PathHelpers, SplitPathDropsEmptySegmentsBeforeDecoding) {
    auto segs = splitPath("//a/%2F//b%FF/");
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_EQ(segs[0].value, "a");
    EXPECT_EQ(segs[1].value, "/");  // an encoded slash stays inside its segment
    EXPECT_TRUE(segs[1].valid);
    EXPECT_EQ(segs[2].value, "b\xFF");
    EXPECT_FALSE(segs[2].valid);
}

TEST(RequestValues, QueryStringAndHeaders) {
    Request req;
    // Keys are decoded like values, so sp%61ce is found as space. Of the two page entries the
    // first wins. A key with an empty value and one without an equals sign both give "", while an
    // absent key gives nullopt. Plus means a space here, unlike in a path segment.
    req.target = "/p/a?page=2&per=&flag&name=J%C3%B6rg+M&page=9&sp%61ce=a+b";
    EXPECT_EQ(req.path(), "/p/a");
    EXPECT_EQ(req.query(), "page=2&per=&flag&name=J%C3%B6rg+M&page=9&sp%61ce=a+b");
    EXPECT_EQ(req.queryValue("page"), "2");
    EXPECT_EQ(req.queryValue("per"), "");
    EXPECT_EQ(req.queryValue("flag"), "");
    EXPECT_EQ(req.queryValue("name"), "J\xC3\xB6rg M");
    EXPECT_EQ(req.queryValue("space"), "a b");
    EXPECT_EQ(req.queryValue("missing"), std::nullopt);

    Request bare;
    bare.target = "/only/path";
    EXPECT_EQ(bare.query(), "");
    EXPECT_EQ(bare.queryValue("page"), std::nullopt);

    Headers h;
    h.add("Vary", "a");
    h.add("content-type", "x");
    h.add("VARY", "b");
    ASSERT_NE(h.find("Content-Type"), nullptr);
    EXPECT_EQ(*h.find("CONTENT-TYPE"), "x");
    EXPECT_EQ(h.find("Accept"), nullptr);
    // Replaces the first match in its place, keeping the spelling Vary, and removes the later
    // VARY, so three items become two. A name not yet there is appended instead.
    h.replaceOrAdd("vary", "c");
    ASSERT_EQ(h.items.size(), 2u);
    EXPECT_EQ(h.items[0], (Header{"Vary", "c"}));
    h.replaceOrAdd("Accept", "d");
    EXPECT_EQ(*h.find("accept"), "d");
}
