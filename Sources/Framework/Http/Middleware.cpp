#include "Framework/Http/Middleware.hpp"

#include "Framework/Core/Json.hpp"
#include "Framework/Core/Log.hpp"
#include "Framework/Http/Server.hpp"

#include <memory>

namespace fw::http {

namespace {

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) {
        if (!out.empty()) out += ", ";
        out += i;
    }
    return out;
}

// A CORS layer's settings, with the header values joined once instead of on every request.
struct CorsLayer {
    bool anyOrigin;
    std::string methods;
    std::string headers;
    std::string maxAge;
    bool allowCredentials;

    explicit CorsLayer(const CorsSettings& s)
        : anyOrigin(s.origin == CorsSettings::Origin::Any),
          methods(joined(s.methods)),
          headers(joined(s.headers)),
          maxAge(std::to_string(s.maxAge)),
          allowCredentials(s.allowCredentials) {}

    void decorate(Response& res, const std::string& origin) const {
        res.headers.replaceOrAdd("Access-Control-Allow-Origin", anyOrigin ? std::string("*") : origin);
        res.headers.replaceOrAdd("Access-Control-Allow-Headers", headers);
        res.headers.replaceOrAdd("Access-Control-Allow-Methods", methods);
        res.headers.replaceOrAdd("Access-Control-Max-Age", maxAge);
        if (allowCredentials) res.headers.replaceOrAdd("Access-Control-Allow-Credentials", "true");
        // An echoed origin makes the answer depend on the request's Origin, so caches must key on it.
        if (!anyOrigin) res.headers.add("Vary", "origin");
    }
};

// The outermost layer, shared by the chain and by the server's own refusals.
const CorsLayer& outerLayer() {
    static const CorsLayer layer{explicitCors()};
    return layer;
}

bool isPreflight(const Request& req) {
    return req.method == Method::OPTIONS && req.headers.find("Access-Control-Request-Method") != nullptr;
}

struct Chain {
    const Router* router;
    const CorsLayer& outer = outerLayer();
    CorsLayer inner{defaultCors()};
};

boost::asio::awaitable<Response> respond(const Chain& chain, Request& req) {
    const std::string* origin = req.headers.find("Origin");

    // Explicit CORS layer: a preflight is answered here and goes no further.
    if (origin && isPreflight(req)) {
        Response pre;
        pre.status = 200;
        chain.outer.decorate(pre, *origin);
        co_return pre;
    }

    // Request logging: match first so that the log carries the route pattern, never a key token.
    const Handler* handler = chain.router->match(req);
    if (log::requestLogger().enabled(log::Level::Info)) {
        std::string line(req.method == Method::OTHER ? std::string_view(req.methodText) : methodName(req.method));
        line += ' ';
        line += chain.router->logPath(req);
        log::requestLogger().info(line);
    }

    // Error renderer around the default CORS layer and the route.
    Response res;
    bool failed = true;
    unsigned failStatus = 500;
    std::string failReason;
    Headers failHeaders;
    try {
        if (!handler) throw Abort(404, "Not Found");
        res = co_await (*handler)(req);
        failed = false;
    } catch (const Abort& a) {
        failStatus = a.status;
        failReason = a.reason;
        failHeaders = a.headers;
        log::requestLogger().warning(a.reason);
    } catch (const std::exception& e) {
        failReason = "Something went wrong.";
        // The warning carries the answer's reason like every other failure; what went wrong inside is for
        // whoever runs at debug level.
        log::requestLogger().warning(failReason);
        log::requestLogger().debug(std::string("unexpected failure: ") + e.what());
    } catch (...) {
        failReason = "Something went wrong.";
        log::requestLogger().warning(failReason);
    }
    if (failed) {
        res = errorResponse(failStatus, failReason, failHeaders);
    } else if (origin) {
        chain.inner.decorate(res, *origin);
    }

    if (origin) chain.outer.decorate(res, *origin);
    co_return res;
}

}  // namespace

CorsSettings explicitCors() {
    CorsSettings s;
    s.origin = CorsSettings::Origin::Any;
    s.methods = {"GET", "POST", "PUT", "OPTIONS", "DELETE", "PATCH"};
    s.headers = {"Accept", "Authorization", "Content-Type", "Origin", "X-Requested-With", "User-Agent",
                 "Access-Control-Allow-Origin"};
    s.allowCredentials = false;
    s.maxAge = 600;
    return s;
}

CorsSettings defaultCors() {
    CorsSettings s;
    s.origin = CorsSettings::Origin::EchoRequest;
    s.methods = {"GET", "POST", "PUT", "OPTIONS", "DELETE", "PATCH"};
    s.headers = {"Accept", "Authorization", "Content-Type", "Origin", "X-Requested-With"};
    s.allowCredentials = false;
    s.maxAge = 600;
    return s;
}

Responder makeChain(const Router& router) {
    auto chain = std::make_shared<const Chain>(Chain{&router});
    return [chain](Request& req) { return respond(*chain, req); };
}

Response errorResponse(unsigned status, std::string_view reason, const Headers& extra) {
    Response res;
    res.status = status;
    res.headers = extra;
    if (status == 204) {
        // No body, so nothing for a Content-Type to describe.
        return res;
    }
    res.headers.replaceOrAdd("Content-Type", std::string(kJsonContentType));
    res.body.reserve(reason.size() + 28);
    res.body = "{\"error\":true,\"reason\":";
    json::writeString(res.body, reason);
    res.body.push_back('}');
    return res;
}

Response refusalResponse(const Refusal& refusal, std::string_view reason) {
    Response res = errorResponse(refusal.status, reason);
    const CorsLayer& outer = outerLayer();
    if (refusal.origin) {
        outer.decorate(res, *refusal.origin);
    } else if (!refusal.headRead && outer.anyOrigin) {
        // A head that could not be read tells nothing of its Origin; a layer that allows every origin
        // promises nothing more by answering as if it had one.
        outer.decorate(res, std::string());
    }
    return res;
}

}  // namespace fw::http
