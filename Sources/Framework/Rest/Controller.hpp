#pragma once
// The standard route collection: GET list, GET ":x" read, POST create-or-update, DELETE ":x", with the
// service's statuses and messages. A collection names its model and path word, and states how it differs
// as data:
//
//   struct cntrlLevel : fw::rest::Controller<cntrlLevel, mdlLevel> {
//       static constexpr std::string_view pathWord = "levels";
//   };
//
//   static constexpr std::string_view entity = "Grade";      // the word in messages; default: the record
//                                                             // name without "mdl" ("mdlLevel": "Level")
//   static constexpr auto list = fw::rest::ListKind::Paged;   // {"items":[...],"metadata":{...}}
//   static constexpr bool readRoute = false;                  // no GET ":x"
//   static constexpr fw::rest::ExtraGet extraGets[] = {{"login/:x", &cntrlUser::login}};  // after the read slot
//
// A collection may also hide beforeSave (to transform a decoded record before it is written). The model's
// ObjQuery is used for list, read and delete, so a model that hides ObjQuery changes all three.
//
// This is the layer between HTTP and the record layer: it opens key tokens and reads page numbers from the
// request, hands the record layer ids and numbers, and turns the record layer's failures into answers, one
// table per operation (Controller.cpp).

#include "Framework/Http/Http.hpp"
#include "Framework/Http/Router.hpp"
#include "Framework/Rest/KeyToken.hpp"
#include "Framework/Orm/Model.hpp"

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace fw::rest {

// The record layer's names that the controllers speak in.
using orm::Failure;
using orm::Query;
using orm::Record;
using orm::TableDef;

namespace ops {
using boost::asio::awaitable;
using http::Request;
using http::Response;

// One line of an operation's failure table: how the operation answers one way of failing. In `reason`,
// "{E}" stands for the entity word.
struct FailureAnswer {
    Failure failure;
    unsigned status;
    std::string_view reason;
};

// Throws, as an http::Abort, the answer that the table gives for the failure. A failure the table does not
// list is unexpected in that operation and reaches the error renderer as such (500 "Something went wrong.").
[[noreturn]] void answerFailure(std::span<const FailureAnswer> table, Failure failure, std::string_view entity);

using ObjQueryFn = Query (*)(std::optional<std::int64_t> id);
using BeforeSaveFn = awaitable<void> (*)(Record&, bool isUpdate, Request&);

awaitable<Response> list(Query q);
// The paged list, reading "page" and "per" from the query string.
awaitable<Response> listPaged(Query q, const Request& req);
awaitable<Response> read(ObjQueryFn objQuery, const Request& req, std::string_view entity);
awaitable<Response> create(const TableDef& def, BeforeSaveFn beforeSave, Request& req, std::string_view entity);
awaitable<Response> remove(ObjQueryFn objQuery, const Request& req, std::string_view entity);
}  // namespace ops

enum class ListKind { Plain, Paged };

// The entity word of a record name: "mdlLevel" gives "Level"; a name without the prefix is the word itself.
constexpr std::string_view entityOfRecord(std::string_view record) {
    return record.starts_with("mdl") ? record.substr(3) : record;
}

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

    // The word that stands for a record in the collection's messages ("Level was not found.").
    static std::string_view entityWord() {
        if constexpr (requires { Derived::entity; })
            return Derived::entity;
        else
            return entityOfRecord(M::def().record);
    }

    void boot(http::RouteGroup routes) const {
        checkLoads(M::def());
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

    static awaitable<Response> index(Request&) { return ops::list(M::ObjQuery()); }
    // For record types whose list is paged.
    static awaitable<Response> indexPaged(Request& req) { return ops::listPaged(M::ObjQuery(), req); }
    static awaitable<Response> read(Request& req) { return ops::read(&M::ObjQuery, req, entityWord()); }

    // Hook for record types that transform a decoded record before it is written (a user's password).
    // Throw DecodeError to refuse the body, http::Abort for an answer of its own.
    static awaitable<void> beforeSave(Record&, bool /*isUpdate*/, Request&) { co_return; }

    static awaitable<Response> create(Request& req) {
        return ops::create(M::def(), &Derived::beforeSave, req, entityWord());
    }
    static awaitable<Response> del(Request& req) { return ops::remove(&M::ObjQuery, req, entityWord()); }
};

}  // namespace fw::rest
