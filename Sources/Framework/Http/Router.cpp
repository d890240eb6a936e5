/*
 * Stores registered routes in a trie keyed by path segment and finds the handler for a request by
 * walking it. Route groups gather prefix components and hand them to the router, which flattens
 * them, creates the missing nodes and records the route at the last one. Matching splits and
 * decodes the request path, searches the trie by method, then fills the captured parameters and
 * the pattern in the request. The log path reads that pattern, so matching has to run first;
 * without a match it masks segments that are not known words.
 */
#include "Framework/Http/Router.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace fw::http {

namespace {

// Only ASCII letters change ('A', 65, becomes 97); bytes from 0x80 up pass through, so UTF-8
// sequences stay intact.
unsigned char lowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Hash and equality that ignore ASCII letter case, usable with string_view keys, so a request segment is
// looked up without making a lower-case copy of it.
struct NoCaseHash {
    using is_transparent = void;
    // Folds case before mixing, because keys that NoCaseEqual calls equal must also hash equally
    // or lookups would miss them.
    std::size_t operator()(std::string_view s) const noexcept {
        std::size_t h = 1469598103934665603ull;
        for (char c : s) {
            h ^= lowerAscii(static_cast<unsigned char>(c));
            h *= 1099511628211ull;
        }
        return h;
    }
};
struct NoCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (lowerAscii(static_cast<unsigned char>(a[i])) != lowerAscii(static_cast<unsigned char>(b[i]))) return false;
        }
        return true;
    }
};

// A lone ":" has no name to capture, so it counts as a constant word.
bool isParam(std::string_view component) { return component.size() > 1 && component.front() == ':'; }

// Sizes the per-node route table, which is indexed by the method's numeric value; a method
// numbered above OTHER would index past its end.
constexpr std::size_t kMethodCount = static_cast<std::size_t>(Method::OTHER) + 1;

std::vector<std::string> splitComponents(std::string_view path) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i <= path.size()) {
        auto slash = path.find('/', i);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > i) out.emplace_back(path.substr(i, slash - i));
        i = slash + 1;
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percentDecode(std::string_view s, bool plusAsSpace) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Both digits must exist: "%41" becomes "A", while a trailing "%4" is copied unchanged.
        if (c == '%' && i + 2 < s.size()) {
            int h = hexValue(s[i + 1]);
            int l = hexValue(s[i + 2]);
            if (h >= 0 && l >= 0) {
                out.push_back(static_cast<char>(h * 16 + l));
                i += 2;
                continue;
            }
        }
        // A '%' that starts no valid escape stays as it is.
        out.push_back(plusAsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

// Splits before decoding, so an encoded slash cannot create a segment: "/a%2Fb" gives the single
// value "a/b".
std::vector<PathParam> splitPath(std::string_view rawPath) {
    std::vector<PathParam> out;
    out.reserve(static_cast<std::size_t>(std::count(rawPath.begin(), rawPath.end(), '/')) + 1);
    std::size_t i = 0;
    while (i <= rawPath.size()) {
        auto slash = rawPath.find('/', i);
        if (slash == std::string_view::npos) slash = rawPath.size();
        if (slash > i) {
            PathParam p;
            p.value = percentDecode(rawPath.substr(i, slash - i));
            p.valid = isValidUtf8(p.value);
            out.push_back(std::move(p));
        }
        i = slash + 1;
    }
    return out;
}

struct Router::Impl {
    struct Route {
        Method method;
        std::vector<std::string> components;
        std::string pattern;
        Handler handler;
    };
    struct Node {
        std::unordered_map<std::string, std::unique_ptr<Node>, NoCaseHash, NoCaseEqual> words;
        // Parameters at one position share this node whatever their names; the names come from the
        // matched route's own components.
        std::unique_ptr<Node> param;
        std::array<const Route*, kMethodCount> routes{};
    };

    Node root;
    std::deque<Route> routes;  // stable addresses: nodes point into it
    std::vector<RouteInfo> infos;
    // Constant words of all routes at any depth, used by logPath() to decide what may be written
    // out.
    std::unordered_set<std::string, NoCaseHash, NoCaseEqual> words;

    // Depth-first: a constant word is tried before a parameter, and a dead end falls back to the parameter.
    const Route* find(const Node& node, const std::vector<PathParam>& segs, std::size_t i, std::size_t m) const {
        // A null entry means that the path exists without this method, which the caller treats as
        // a dead end too. For "/" there are no segments, so the root's own table answers.
        if (i == segs.size()) return node.routes[m];
        if (!node.words.empty()) {
            auto it = node.words.find(std::string_view(segs[i].value));
            if (it != node.words.end()) {
                // With "/users/me/x" and "/users/:id/y", a request for "/users/me/y" fails below
                // "me" and then succeeds through the parameter.
                if (const Route* r = find(*it->second, segs, i + 1, m)) return r;
            }
        }
        if (node.param) return find(*node.param, segs, i + 1, m);
        return nullptr;
    }
};

Router::Router() : impl_(std::make_unique<Impl>()) {}
Router::~Router() = default;

// Extends a copy of the prefix, leaving this group unchanged. Groups keep a plain pointer to the
// router, so it must outlive them.
RouteGroup RouteGroup::grouped(std::string_view path) const {
    std::vector<std::string> prefix = prefix_;
    for (auto& c : splitComponents(path)) prefix.push_back(std::move(c));
    return RouteGroup(*router_, std::move(prefix));
}

void RouteGroup::on(Method m, std::string_view path, Handler h) const {
    std::vector<std::string> components = prefix_;
    for (auto& c : splitComponents(path)) components.push_back(std::move(c));
    router_->add(m, std::move(components), std::move(h));
}

void Router::add(Method m, std::vector<std::string> components, Handler h) {
    // Registration strings may still contain slashes or empty parts ("api/v2.0", ""); normalise them so
    // that the trie only ever holds non-empty single segments.
    std::vector<std::string> flat;
    for (const auto& c : components) {
        for (auto& part : splitComponents(c)) flat.push_back(std::move(part));
    }

    std::string pattern;
    for (const auto& c : flat) pattern += "/" + c;
    if (pattern.empty()) pattern = "/";
    // Recorded before the slot is checked, so the list also holds a registration that loses to an
    // earlier one. The pattern is copied here because it is moved into the route below.
    impl_->infos.push_back(RouteInfo{m, pattern});

    Impl::Node* node = &impl_->root;
    for (const auto& c : flat) {
        if (isParam(c)) {
            if (!node->param) node->param = std::make_unique<Impl::Node>();
            node = node->param.get();
        } else {
            impl_->words.insert(c);
            auto& child = node->words[c];
            if (!child) child = std::make_unique<Impl::Node>();
            node = child.get();
        }
    }
    // Paths that differ only in letter case or parameter names meet in the same slot: "/Users/:id"
    // and "/users/:name" collide for one method.
    auto& slot = node->routes[static_cast<std::size_t>(m)];
    if (slot) return;  // the route added first keeps the path
    impl_->routes.push_back(Impl::Route{m, std::move(flat), std::move(pattern), std::move(h)});
    slot = &impl_->routes.back();
}

// The GET fallback runs only after the whole search for HEAD has failed, so a HEAD route on "/:x"
// wins over a GET route on "/a" for a HEAD request to "/a".
const Handler* Router::match(Request& req) const {
    req.params.clear();
    req.routePattern.clear();
    std::vector<PathParam> segs = splitPath(req.path());
    const Impl::Route* r = impl_->find(impl_->root, segs, 0, static_cast<std::size_t>(req.method));
    // HEAD asks for what GET answers, without the body (the server leaves it out).
    if (!r && req.method == Method::HEAD) r = impl_->find(impl_->root, segs, 0, static_cast<std::size_t>(Method::GET));
    if (!r) return nullptr;
    // Each component took the trie one level down, so components and segments have equal length
    // and share the index.
    for (std::size_t i = 0; i < r->components.size(); ++i) {
        const std::string& c = r->components[i];
        if (isParam(c)) req.params.emplace_back(c.substr(1), std::move(segs[i]));
    }
    req.routePattern = r->pattern;
    // Points into the deque, so it stays valid when more routes are added, for as long as the
    // router lives.
    return &r->handler;
}

const std::vector<RouteInfo>& Router::routes() const { return impl_->infos; }

std::string Router::logPath(const Request& req) const {
    if (!req.routePattern.empty()) return req.routePattern;
    std::string out;
    for (const auto& seg : splitPath(req.path())) {
        out += '/';
        // Words are tested regardless of position and written in the request's spelling: if "api"
        // is known and "foo" is not, "/API/foo" becomes "/API/:x".
        if (impl_->words.count(std::string_view(seg.value))) out += seg.value;
        else out += ":x";
    }
    if (out.empty()) out = "/";
    return out;
}

}  // namespace fw::http
