#pragma once
// The standard route collection: GET list, GET ":x" read, POST create-or-update, DELETE ":x", with the
// service's statuses and messages. A collection names its model, path word and entity word, and states how
// it differs as data:
//
//   struct cntrlLevel : fw::orm::Controller<cntrlLevel, mdlLevel> {
//       static constexpr std::string_view pathWord = "levels";
//       static constexpr std::string_view entity = "Level";
//   };
//
//   static constexpr auto list = fw::orm::ListKind::Paged;   // {"items":[...],"metadata":{...}}
//   static constexpr bool readRoute = false;                  // no GET ":x"
//   static constexpr fw::orm::ExtraGet extraGets[] = {{"login/:x", &cntrlUser::login}};  // after the read slot
//
// A collection may also hide beforeSave (to transform a decoded record before it is written). The model's
// ObjQuery is used for list, read and delete, so a model that hides ObjQuery changes all three.

#include "Framework/Http/Http.hpp"
#include "Framework/Http/Router.hpp"
#include "Framework/Orm/Record.hpp"

#include <array>
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace fw::orm {

namespace ops {
using boost::asio::awaitable;
using http::Request;
using http::Response;

std::string msgNotFound(std::string_view entity);          // "<E> was not found."
std::string msgNotFormatted(std::string_view entity);      // "<E> json not formatted correctly or is missing parents."
std::string msgSaveConflict(std::string_view entity);      // "Something conflicts in the database. <E> cannot be saved."
std::string msgSaveEncoding(std::string_view entity);      // "Something went wrong decoding data.  <E> has been saved."
std::string msgDeleteNotFound(std::string_view entity);    // "<E>'s ID was not supplied.  <E> will not be deleted"
std::string msgDeleteConflict(std::string_view entity);    // "There was a conflict deleting <E>.  Make sure it has not children."
std::string msgDeleteEncoding(std::string_view entity);    // "Something went wrong decoding data.  <E> has been deleted."
extern const std::string_view kListFailed;                 // "Something went wrong with this api."
extern const std::string_view kListEncoding;               // "Something went wrong decoding data.  Array could not be shown."
extern const std::string_view kReadEncoding;               // "Something went wrong decoding object."

// Runs a list query; 502 on any failure.
awaitable<Response> list(const Query& q);
awaitable<Response> listFailed();
// Paged list reading "page" and "per" from the query string.
awaitable<Response> listPaged(const Query& q, const Request& req);
awaitable<Response> read(const Query& q, std::string_view entity);
awaitable<Response> remove(const Query& q, std::string_view entity);
// Saves the decoded record and answers 201/202 with it.
awaitable<Response> saveAndAnswer(Record& rec, std::string_view entity);
Record decodeOr406(const TableDef& def, const Request& req, std::string_view entity);
}  // namespace ops

enum class ListKind { Plain, Paged };

// A further GET route of a collection, registered after the read slot.
struct ExtraGet {
    std::string_view path;
    boost::asio::awaitable<http::Response> (*handler)(http::Request&);
};

template <class Derived, class M>
struct Controller {
    static constexpr ListKind list = ListKind::Plain;
    static constexpr bool readRoute = true;
    static constexpr std::array<ExtraGet, 0> extraGets{};

    using Request = http::Request;
    using Response = http::Response;
    template <class T>
    using awaitable = boost::asio::awaitable<T>;

    void boot(http::RouteGroup routes) const {
        auto g = routes.grouped(Derived::pathWord);
        if constexpr (Derived::list == ListKind::Paged)
            g.get("", [](Request& r) { return Derived::indexPaged(r); });
        else
            g.get("", [](Request& r) { return Derived::index(r); });
        if constexpr (Derived::readRoute) g.get(":x", [](Request& r) { return Derived::read(r); });
        for (const ExtraGet& e : Derived::extraGets) g.get(e.path, e.handler);
        g.post("", [](Request& r) { return Derived::create(r); });
        g.del(":x", [](Request& r) { return Derived::del(r); });
    }

    // The model's query for the request, or none when it cannot be built (an unusable key token).
    static std::optional<Query> tryQuery(const Request& req) {
        try {
            return M::ObjQuery(req);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    static awaitable<Response> index(Request& req) {
        auto q = tryQuery(req);
        if (!q) co_return co_await ops::listFailed();
        co_return co_await ops::list(*q);
    }

    // For record types whose list is paged.
    static awaitable<Response> indexPaged(Request& req) {
        auto q = tryQuery(req);
        if (!q) co_return co_await ops::listFailed();
        co_return co_await ops::listPaged(*q, req);
    }

    static awaitable<Response> read(Request& req) {
        auto q = tryQuery(req);
        if (!q) throw http::Abort(404, ops::msgNotFound(Derived::entity));
        co_return co_await ops::read(*q, Derived::entity);
    }

    // Hook for record types that transform a decoded record before it is written (a user's password).
    // Throw http::Abort to refuse.
    static awaitable<void> beforeSave(Record&, bool /*isUpdate*/, Request&) { co_return; }

    static awaitable<Response> create(Request& req) {
        Record rec = ops::decodeOr406(M::def(), req, Derived::entity);
        bool isUpdate = rec.id().has_value();
        co_await Derived::beforeSave(rec, isUpdate, req);
        co_return co_await ops::saveAndAnswer(rec, Derived::entity);
    }

    static awaitable<Response> del(Request& req) {
        auto q = tryQuery(req);
        if (!q) throw http::Abort(404, ops::msgDeleteNotFound(Derived::entity));
        co_return co_await ops::remove(*q, Derived::entity);
    }
};

}  // namespace fw::orm
