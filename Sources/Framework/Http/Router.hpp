#pragma once
// Router: constant path words match case-insensitively, ":name" segments capture the percent-decoded
// segment with its case intact. Empty segments are ignored everywhere, so "/api/v2.0/" and "/api/v2.0"
// are the same path. The query string never takes part in matching.

#include "Framework/Core/Text.hpp"
#include "Framework/Http/Http.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fw::http {

class Router;

class RouteGroup {
public:
    RouteGroup(Router& router, std::vector<std::string> prefix) : router_(&router), prefix_(std::move(prefix)) {}
    // "users", "login/:x", "" (the group path itself)
    RouteGroup grouped(std::string_view path) const;
    void on(Method m, std::string_view path, Handler h) const;
    void get(std::string_view path, Handler h) const { on(Method::GET, path, std::move(h)); }
    void post(std::string_view path, Handler h) const { on(Method::POST, path, std::move(h)); }
    void del(std::string_view path, Handler h) const { on(Method::DELETE_, path, std::move(h)); }

private:
    Router* router_;
    std::vector<std::string> prefix_;
};

struct RouteInfo {
    Method method;
    std::string pattern;  // "/api/v2.0/levels/:x"
};

class Router {
public:
    Router();
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    RouteGroup root() { return RouteGroup(*this, {}); }
    // components: constant words or ":name"
    void add(Method m, std::vector<std::string> components, Handler h);

    // Finds the route for the request's method and path; HEAD without a route of its own takes the path's
    // GET route. On a match it fills req.params and req.routePattern and returns the handler; otherwise
    // returns nullptr and leaves both empty.
    const Handler* match(Request& req) const;

    // Routes in the order they were added (for the "routes" command).
    const std::vector<RouteInfo>& routes() const;

    // The path as the request log writes it: the route pattern when a route matched; otherwise the
    // percent-decoded path with every segment that is no constant word of any route replaced by ":x",
    // so that key tokens never reach the log.
    std::string logPath(const Request& req) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Splits a raw path at '/', drops empty segments and percent-decodes each one.
// `valid` of each result tells whether the decoded bytes are UTF-8.
std::vector<PathParam> splitPath(std::string_view rawPath);
using fw::text::isValidUtf8;
std::string percentDecode(std::string_view s, bool plusAsSpace = false);

}  // namespace fw::http
