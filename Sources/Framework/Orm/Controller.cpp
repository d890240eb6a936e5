/*
 * Turns the outcome of record-layer calls into HTTP answers for the route handlers in
 * Controller.hpp. A success returns a JSON response, while a failure is caught as an exception and
 * rethrown as an http::Abort whose status depends on the step that failed. Database work and JSON
 * encoding are therefore kept in separate steps: a failed query or write gives an error status,
 * whereas a value JSON cannot carry gives 204. Nothing is shared between calls except constant
 * message texts.
 */
#include "Framework/Orm/Controller.hpp"

namespace fw::orm::ops {

std::string msgNotFound(std::string_view e) { return std::string(e) + " was not found."; }
std::string msgNotFormatted(std::string_view e) {
    return std::string(e) + " json not formatted correctly or is missing parents.";
}
std::string msgSaveConflict(std::string_view e) {
    return "Something conflicts in the database. " + std::string(e) + " cannot be saved.";
}
std::string msgSaveEncoding(std::string_view e) {
    return "Something went wrong decoding data.  " + std::string(e) + " has been saved.";
}
std::string msgDeleteNotFound(std::string_view e) {
    return std::string(e) + "'s ID was not supplied.  " + std::string(e) + " will not be deleted";
}
std::string msgDeleteConflict(std::string_view e) {
    return "There was a conflict deleting " + std::string(e) + ".  Make sure it has not children.";
}
std::string msgDeleteEncoding(std::string_view e) {
    return "Something went wrong decoding data.  " + std::string(e) + " has been deleted.";
}
// The extern declarations in Controller.hpp give these constants external linkage; without them,
// const at namespace scope would confine each to this file.
const std::string_view kListFailed = "Something went wrong with this api.";
const std::string_view kListEncoding = "Something went wrong decoding data.  Array could not be shown.";
const std::string_view kReadEncoding = "Something went wrong decoding object.";

// The unreachable co_return is what makes this a coroutine, so the Abort is raised when the caller
// awaits it and not at the call itself.
awaitable<Response> listFailed() {
    throw http::Abort(502, std::string(kListFailed));
    co_return Response{};
}

awaitable<Response> list(const Query& q) {
    enum { Ok, Failed, Unencodable } outcome = Ok;
    std::string body;
    if (!q.loads) {
        // Nothing to load: write the rows straight from the database's answer.
        try {
            body = co_await q.allJson();
        } catch (const EncodeFailure&) {
            // EncodeFailure also derives from std::exception, so its handler has to come first; in
            // the other order an unencodable row would answer 502 instead of 204.
            outcome = Unencodable;
        } catch (const std::exception&) {
            outcome = Failed;
        }
    } else {
        std::optional<std::vector<Record>> recs;
        try {
            recs.emplace(co_await q.all());
        } catch (const std::exception&) {
            outcome = Failed;
        }
        // An empty optional means the query threw, so encoding is skipped and the 502 outcome
        // stands; an empty list still gets here and encodes as [].
        if (recs) {
            try {
                body = encodeRecords(*recs);
            } catch (const std::exception&) {
                outcome = Unencodable;
            }
        }
    }
    if (outcome == Failed) throw http::Abort(502, std::string(kListFailed));
    if (outcome == Unencodable) throw http::Abort(204, std::string(kListEncoding));
    co_return Response::json(200, std::move(body));
}

awaitable<Response> listPaged(const Query& q, const Request& req) {
    // An absent parameter takes the default, while text that parseInt64 rejects yields nullopt and
    // ends in the 502 below.
    auto number = [&](std::string_view name, std::int64_t dflt) -> std::optional<std::int64_t> {
        auto v = req.queryValue(name);
        if (!v) return dflt;
        return parseInt64(*v);
    };
    auto page = number("page", 1), per = number("per", 10);
    if (!page || !per) throw http::Abort(502, std::string(kListFailed));
    // Zero and negative numbers are raised to 1, so the subtraction below cannot go negative.
    std::int64_t pg = std::max<std::int64_t>(*page, 1), pr = std::max<std::int64_t>(*per, 1);
    // The product is formed in 128 bits because it can exceed 64. Page 3 with 10 per page gives 20
    // and passes; page 4611686018427387905 with 2 per page gives 2^63, one above INT64_MAX, and is
    // refused with 400.
    if (static_cast<__int128>(pg - 1) * pr > INT64_MAX)
        throw http::Abort(400, "The requested page lies beyond the end of any list.");
    std::optional<Page> result;
    try {
        result.emplace(co_await q.paginate(pg, pr));
    } catch (const std::exception&) {
    }
    if (!result) throw http::Abort(502, std::string(kListFailed));
    std::string body;
    try {
        body = encodePage(*result);
    } catch (const std::exception&) {
        throw http::Abort(204, std::string(kListEncoding));
    }
    co_return Response::json(200, std::move(body));
}

// A query that throws leaves the body empty just as a missing row does, so both answer 404; only
// an encoding failure is told apart, as 204.
awaitable<Response> read(const Query& q, std::string_view entity) {
    std::optional<std::string> body;
    bool unencodable = false;
    if (!q.loads) {
        try {
            body = co_await q.firstJson();
        } catch (const EncodeFailure&) {
            unencodable = true;
        } catch (const std::exception&) {
        }
    } else {
        std::optional<Record> rec;
        try {
            rec = co_await q.first();
        } catch (const std::exception&) {
        }
        if (rec) {
            try {
                body = encodeRecord(*rec);
            } catch (const std::exception&) {
                unencodable = true;
            }
        }
    }
    if (unencodable) throw http::Abort(204, std::string(kReadEncoding));
    if (!body) throw http::Abort(404, msgNotFound(entity));
    co_return Response::json(200, std::move(*body));
}

awaitable<Response> remove(const Query& q, std::string_view entity) {
    std::optional<Record> rec;
    try {
        // The record is read before the delete because the answer carries it, and by then its row
        // is gone.
        rec = co_await q.first();
    } catch (const std::exception&) {
    }
    if (!rec) throw http::Abort(404, msgDeleteNotFound(entity));
    bool failed = false;
    try {
        co_await orm::remove(*rec);
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) throw http::Abort(409, msgDeleteConflict(entity));
    std::string body;
    try {
        body = encodeRecord(*rec);
    } catch (const std::exception&) {
        // The delete has already succeeded here, so this reports only that the record could not be
        // shown.
        throw http::Abort(204, msgDeleteEncoding(entity));
    }
    co_return Response::json(200, std::move(body));
}

// The decoder's own explanation is dropped: a missing required member and malformed JSON give the
// same 406 text.
Record decodeOr406(const TableDef& def, const Request& req, std::string_view entity) {
    try {
        return decodeRecord(def, req.body);
    } catch (const std::exception&) {
        throw http::Abort(406, msgNotFormatted(entity));
    }
}

awaitable<Response> saveAndAnswer(Record& rec, std::string_view entity) {
    enum { Ok, Conflict, Missing } outcome = Ok;
    SaveKind kind = SaveKind::Inserted;
    try {
        kind = co_await save(rec);
    } catch (const NotFoundError&) {
        // NotFoundError must be caught ahead of std::exception, its base, or an update whose id
        // matches no row would answer 409 rather than 404.
        outcome = Missing;
    } catch (const std::exception&) {
        outcome = Conflict;
    }
    if (outcome == Missing) throw http::Abort(404, msgNotFound(entity));
    if (outcome == Conflict) throw http::Abort(409, msgSaveConflict(entity));
    std::string body;
    try {
        body = encodeRecord(rec);
    } catch (const std::exception&) {
        // The write is not undone when encoding fails, which is why the message says the entity
        // has been saved.
        throw http::Abort(204, msgSaveEncoding(entity));
    }
    co_return Response::json(kind == SaveKind::Inserted ? 201 : 202, std::move(body));
}

}  // namespace fw::orm::ops
