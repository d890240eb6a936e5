#include "Framework/Rest/Controller.hpp"

#include "Framework/Core/Text.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace fw::rest::ops {

using namespace orm;

namespace {

// What each operation answers for each way it can fail; "{E}" is the entity word. A failure that an
// operation's table does not list cannot happen there, and is answered 500 if it does; so is anything that
// is no failure of the record layer.
constexpr std::string_view kApiFailed = "Something went wrong with this api.";

// The list, plain or paged
constexpr FailureAnswer kListAnswers[] = {
    {Failure::Unreachable, 502, kApiFailed},
    {Failure::QueryFailed, 502, kApiFailed},
    {Failure::Unreadable, 502, kApiFailed},
    {Failure::BadPageNumber, 502, kApiFailed},
    {Failure::PageOutOfRange, 400, "The requested page lies beyond the end of any list."},
    {Failure::Unencodable, 204, "Something went wrong decoding data.  Array could not be shown."},
};

// The read by key token
constexpr FailureAnswer kReadAnswers[] = {
    {Failure::BadToken, 404, "{E} was not found."},
    {Failure::NotFound, 404, "{E} was not found."},
    {Failure::QueryFailed, 404, "{E} was not found."},
    {Failure::Unreadable, 404, "{E} was not found."},
    {Failure::Unreachable, 502, kApiFailed},
    {Failure::Unencodable, 204, "Something went wrong decoding object."},
};

// The delete by key token: the row is read, deleted, and answered as it was read
constexpr FailureAnswer kDeleteAnswers[] = {
    {Failure::BadToken, 404, "{E}'s ID was not supplied.  {E} will not be deleted"},
    {Failure::NotFound, 404, "{E}'s ID was not supplied.  {E} will not be deleted"},
    {Failure::QueryFailed, 404, "{E}'s ID was not supplied.  {E} will not be deleted"},
    {Failure::Unreadable, 404, "{E}'s ID was not supplied.  {E} will not be deleted"},
    {Failure::Unreachable, 502, kApiFailed},
    {Failure::Refused, 409, "There was a conflict deleting {E}.  Make sure it has not children."},
    {Failure::Unencodable, 204, "Something went wrong decoding data.  {E} has been deleted."},
};

// The create: an insert, or an update of the body's id
constexpr FailureAnswer kSaveAnswers[] = {
    {Failure::BadBody, 406, "{E} json not formatted correctly or is missing parents."},
    {Failure::NotFound, 404, "{E} was not found."},
    {Failure::Refused, 409, "Something conflicts in the database. {E} cannot be saved."},
    {Failure::Unreachable, 409, "Something conflicts in the database. {E} cannot be saved."},
    {Failure::Unencodable, 204, "Something went wrong decoding data.  {E} has been saved."},
};

std::string withEntity(std::string_view reason, std::string_view entity) {
    std::string out;
    for (std::size_t at = 0;;) {
        std::size_t mark = reason.find("{E}", at);
        out.append(reason.substr(at, mark - at));
        if (mark == std::string_view::npos) return out;
        out.append(entity);
        at = mark + 3;
    }
}

// "page" or "per" from the query string, raised to at least 1; nullopt when present but not an integer.
std::optional<std::int64_t> pageNumber(const Request& req, std::string_view name, std::int64_t dflt) {
    auto text = req.queryValue(name);
    if (!text) return dflt;
    auto n = fw::text::parseInt64(*text);
    if (!n) return std::nullopt;
    return std::max<std::int64_t>(*n, 1);
}

}  // namespace

void answerFailure(std::span<const FailureAnswer> table, Failure failure, std::string_view entity) {
    for (const FailureAnswer& a : table)
        if (a.failure == failure) throw http::Abort(a.status, withEntity(a.reason, entity));
    throw std::logic_error("a failure this operation does not expect");
}

awaitable<Response> list(Query q) {
    try {
        co_return Response::json(200, co_await q.allJson());
    } catch (const Error& e) {
        answerFailure(kListAnswers, e.failure, {});
    }
}

awaitable<Response> listPaged(Query q, const Request& req) {
    try {
        auto page = pageNumber(req, "page", 1), per = pageNumber(req, "per", 10);
        if (!page || !per) answerFailure(kListAnswers, Failure::BadPageNumber, {});
        co_return Response::json(200, co_await q.paginateJson(*page, *per));
    } catch (const Error& e) {
        answerFailure(kListAnswers, e.failure, {});
    }
}

awaitable<Response> read(ObjQueryFn objQuery, const Request& req, std::string_view entity) {
    try {
        auto id = keyId(req);
        if (!id) answerFailure(kReadAnswers, Failure::BadToken, entity);
        Query q = objQuery(*id);
        std::optional<std::string> body = co_await q.firstJson();
        if (!body) answerFailure(kReadAnswers, Failure::NotFound, entity);
        co_return Response::json(200, std::move(*body));
    } catch (const Error& e) {
        answerFailure(kReadAnswers, e.failure, entity);
    }
}

awaitable<Response> create(const TableDef& def, BeforeSaveFn beforeSave, Request& req, std::string_view entity) {
    try {
        Record rec = decodeRecord(def, req.body);
        bool isUpdate = rec.id().has_value();
        co_await beforeSave(rec, isUpdate, req);
        SaveKind kind = co_await save(rec);
        co_return Response::json(kind == SaveKind::Inserted ? 201 : 202, encodeRecord(rec));
    } catch (const Error& e) {
        answerFailure(kSaveAnswers, e.failure, entity);
    }
}

awaitable<Response> remove(ObjQueryFn objQuery, const Request& req, std::string_view entity) {
    try {
        auto id = keyId(req);
        if (!id) answerFailure(kDeleteAnswers, Failure::BadToken, entity);
        Query q = objQuery(*id);
        auto rec = co_await q.first();
        if (!rec) answerFailure(kDeleteAnswers, Failure::NotFound, entity);
        co_await orm::remove(*rec);
        // The answer is the record as it was read before the delete.
        co_return Response::json(200, encodeRecord(*rec));
    } catch (const Error& e) {
        answerFailure(kDeleteAnswers, e.failure, entity);
    }
}

}  // namespace fw::rest::ops
