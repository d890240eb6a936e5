#pragma once
// The middleware chain, outermost first: explicit CORS layer, request logging, error renderer, default CORS
// layer, then the router.

#include "Framework/Http/Http.hpp"
#include "Framework/Http/RequestReader.hpp"  // Refusal
#include "Framework/Http/Router.hpp"
#include "Framework/Http/Server.hpp"  // Responder

#include <string>
#include <vector>

namespace fw::http {

struct CorsSettings {
    enum class Origin { Any, EchoRequest } origin = Origin::EchoRequest;
    std::vector<std::string> methods;
    std::vector<std::string> headers;
    bool allowCredentials = false;
    int maxAge = 600;
};

CorsSettings explicitCors();  // outermost layer of this service
CorsSettings defaultCors();   // innermost layer

// Builds the responder for the server from the router. Unexpected exceptions become 500
// "Something went wrong."; no route gives 404 "Not Found".
Responder makeChain(const Router& router);

// The error object {"error":true,"reason":...}; a 204 has no body.
Response errorResponse(unsigned status, std::string_view reason, const Headers& extra = {});

// The answer to a request that the server refuses before any handler sees it: the error object with the
// reason, and the outer CORS layer's headers as on every other answer, so that a browser can read why.
Response refusalResponse(const Refusal& refusal, std::string_view reason);

}  // namespace fw::http
