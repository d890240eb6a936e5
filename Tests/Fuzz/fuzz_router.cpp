// Route matching over the service's real route table, against a brute-force search of the same table; and
// the path that the request log writes, which must never carry a segment that is not a route word.

#include "App/routes.hpp"
#include "Framework/Application/Application.hpp"
#include "Framework/Http/Router.hpp"
#include "Fuzz/FuzzCheck.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using fw::http::Method;

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<std::string> components(std::string_view pattern) {
    std::vector<std::string> out;
    for (std::size_t start = 0; start <= pattern.size();) {
        std::size_t slash = pattern.find('/', start);
        if (slash == std::string_view::npos) slash = pattern.size();
        if (slash > start) out.emplace_back(pattern.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

struct Table {
    fw::http::Router* router;
    std::vector<std::pair<Method, std::vector<std::string>>> routes;  // in the order they were added
    std::vector<std::string> patterns;
    std::set<std::string> words;  // lower case
};

const Table& table() {
    static const Table t = [] {
        // The application only holds the router here: nothing is configured, nothing connects.
        static fw::Application app("fuzz", 1);
        routes(app);
        Table t{&app.router(), {}, {}, {}};
        for (const auto& r : app.router().routes()) {
            t.routes.emplace_back(r.method, components(r.pattern));
            t.patterns.push_back(r.pattern);
            for (const auto& c : t.routes.back().second)
                if (c.front() != ':') t.words.insert(lower(c));
        }
        return t;
    }();
    return t;
}

bool isParam(const std::string& c) { return c.size() > 1 && c.front() == ':'; }

// The route a search of every route finds: all of its words match (in any letter case) and, among those
// that match, at the first position where two differ a word beats a parameter; the first added wins a tie.
std::optional<std::size_t> referenceMatch(Method m, const std::vector<fw::http::PathParam>& segs) {
    const auto& t = table();
    std::optional<std::size_t> best;
    std::vector<bool> bestKinds;
    for (std::size_t i = 0; i < t.routes.size(); ++i) {
        const auto& [method, comps] = t.routes[i];
        if (method != m || comps.size() != segs.size()) continue;
        std::vector<bool> kinds;  // true: a word
        bool ok = true;
        for (std::size_t k = 0; k < comps.size() && ok; ++k) {
            if (isParam(comps[k]))
                kinds.push_back(false);
            else if (lower(comps[k]) == lower(segs[k].value))
                kinds.push_back(true);
            else
                ok = false;
        }
        if (ok && (!best || bestKinds < kinds)) {
            best = i;
            bestKinds = kinds;
        }
    }
    return best;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto& t = table();
    fw::http::Request req;
    req.method = static_cast<Method>(data[0] % (static_cast<int>(Method::OTHER) + 1));
    req.target = std::string(fuzzref::text(data + 1, size - 1));

    const auto segs = fw::http::splitPath(req.path());
    auto expected = referenceMatch(req.method, segs);
    // HEAD without a route of its own is answered as GET.
    if (!expected && req.method == Method::HEAD) expected = referenceMatch(Method::GET, segs);
    const auto* handler = t.router->match(req);
    FUZZ_CHECK((handler != nullptr) == expected.has_value(), "matches where the search does not, or the reverse");

    const std::string logged = t.router->logPath(req);
    if (handler) {
        FUZZ_CHECK(req.routePattern == t.patterns[*expected], "matches another route than the search");
        const auto comps = components(req.routePattern);
        std::size_t p = 0;
        for (std::size_t k = 0; k < comps.size(); ++k) {
            if (!isParam(comps[k])) continue;
            FUZZ_CHECK(p < req.params.size() && req.params[p].first == comps[k].substr(1), "a parameter is missing");
            FUZZ_CHECK(req.params[p].second.value == segs[k].value, "a parameter holds another segment");
            FUZZ_CHECK(req.params[p].second.valid == fuzzref::isUtf8(segs[k].value), "a parameter's UTF-8 flag");
            ++p;
        }
        FUZZ_CHECK(p == req.params.size(), "parameters beyond the route's");
        FUZZ_CHECK(logged == req.routePattern, "the log writes other than the route pattern");
    } else {
        FUZZ_CHECK(req.params.empty() && req.routePattern.empty(), "a failed match leaves parameters behind");
        const auto out = components(logged);
        FUZZ_CHECK(logged.front() == '/', "the logged path is no path");
        FUZZ_CHECK(out.size() == segs.size(), "the logged path has another number of segments");
        for (std::size_t k = 0; k < out.size(); ++k) {
            if (out[k] == ":x") continue;
            FUZZ_CHECK(t.words.count(lower(out[k])) == 1, "the log carries a segment that is no route word");
            FUZZ_CHECK(out[k] == segs[k].value, "the log writes a word other than the request's");
        }
    }
    return 0;
}
