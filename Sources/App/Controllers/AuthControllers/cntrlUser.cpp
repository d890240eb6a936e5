#include "App/Controllers/AuthControllers/cntrlUser.hpp"

#include "Framework/Core/Application.hpp"
#include "Framework/Crypto/Bcrypt.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

using namespace fw::orm;

namespace {
constexpr std::string_view kLoginFailed = "Username or Password or Both are invalid.";
constexpr std::string_view kLoginEncoding = "Something went wrong decoding data.  User has been authenticated.";
}  // namespace

// Every way to fail answers the same, so that a client learns nothing about which part was wrong.
boost::asio::awaitable<fw::http::Response> cntrlUser::login(Request& req) {
    std::optional<mdlUser::LoginQuery> lq;
    try {
        lq.emplace(mdlUser::ObjQueryForLogin(req));
    } catch (const std::exception&) {
    }
    if (!lq || !lq->password) throw fw::http::Abort(401, std::string(kLoginFailed));
    const std::string& given = *lq->password;
    // A NUL cannot be stored in a text column nor hashed faithfully by bcrypt, so it matches nothing.
    if (given.find('\0') != std::string::npos) throw fw::http::Abort(401, std::string(kLoginFailed));

    std::optional<std::vector<Record>> users;
    try {
        users.emplace(co_await lq->query.all());
    } catch (const std::exception&) {
    }
    if (!users) throw fw::http::Abort(401, std::string(kLoginFailed));

    auto& app = fw::Application::current();
    const Record* match = nullptr;
    bool storedInPlain = false;
    for (const Record& u : *users) {
        const auto* stored = std::get_if<std::string>(&u.get("password"));
        if (!stored) continue;  // no password: this user cannot log in
        if (fw::crypto::isBcryptForm(*stored)) {
            if (co_await app.bcrypt().verify(given, *stored)) {
                match = &u;
                break;
            }
        } else if (fw::crypto::constantTimeEquals(*stored, given)) {
            match = &u;
            storedInPlain = true;
            break;
        }
    }
    if (!match) throw fw::http::Abort(401, std::string(kLoginFailed));

    // A password kept as plain text (from before passwords were hashed) is hashed now that it has been
    // given. The stored value is compared once more, so a password changed in the meantime stays. The
    // login stands whether or not this succeeds.
    if (storedInPlain) {
        auto hash = co_await app.bcrypt().hash(given, app.bcryptCost());
        if (hash) {
            std::string sql = R"(UPDATE "user" SET "password" = $1 WHERE "id" = $2 AND "password" = $3)";
            std::vector<Value> params{*hash, *match->id(), given};
            try {
                co_await execute(std::move(sql), std::move(params));
            } catch (const std::exception&) {
            }
        }
    }

    std::string body;
    try {
        body = encodeRecord(*match);
    } catch (const std::exception&) {
        throw fw::http::Abort(204, std::string(kLoginEncoding));
    }
    co_return Response::json(200, std::move(body));
}

boost::asio::awaitable<void> cntrlUser::beforeSave(Record& rec, bool /*isUpdate*/, Request&) {
    // Null or absent stays so: an insert stores NULL, an update keeps the stored hash.
    const auto* password = std::get_if<std::string>(&rec.get("password"));
    if (!password) co_return;
    if (password->find('\0') != std::string::npos) throw fw::http::Abort(406, ops::msgNotFormatted(entity));
    auto& app = fw::Application::current();
    auto hash = co_await app.bcrypt().hash(*password, app.bcryptCost());
    if (!hash) throw std::runtime_error("password could not be hashed");
    rec.set("password", std::move(*hash));
}
