#include "App/Controllers/AuthControllers/cntrlUser.hpp"

#include "Framework/Application/Application.hpp"
#include "Framework/Crypto/Bcrypt.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

using namespace fw::orm;
using namespace fw::rest;

namespace {

constexpr std::string_view kLoginFailed = "Username or Password or Both are invalid.";

// Every way to fail answers the same, so that a client learns nothing about which part was wrong.
constexpr ops::FailureAnswer kLoginAnswers[] = {
    {Failure::BadToken, 401, kLoginFailed},
    {Failure::NotFound, 401, kLoginFailed},
    {Failure::Unreachable, 401, kLoginFailed},
    {Failure::QueryFailed, 401, kLoginFailed},
    {Failure::Unreadable, 401, kLoginFailed},
    {Failure::Unencodable, 204, "Something went wrong decoding data.  User has been authenticated."},
};

// Word 4 of the raw path, counting the empty text before the leading "/" as word 0: "login" in
// /api/v2.0/users/login/<token>. The route matches "login" in any letter case, so this test does too; a path
// with empty words ("/api//v2.0/users/login/...") still reaches the route but has another word 4.
bool onLoginPath(const fw::http::Request& req) {
    std::string_view path = req.path();
    std::size_t start = 0;
    for (int word = 0; word < 4; ++word) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
    std::string_view word4 = path.substr(start, path.find('/', start) - start);
    constexpr std::string_view kLogin = "LOGIN";
    if (word4.size() != kLogin.size()) return false;
    for (std::size_t i = 0; i < word4.size(); ++i) {
        char c = word4[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != kLogin[i]) return false;
    }
    return true;
}

}  // namespace

boost::asio::awaitable<fw::http::Response> cntrlUser::login(Request& req) {
    try {
        // The token names a user name and a password; any other token (one field, three or more) fails.
        auto plain = openKeyToken(req);
        std::vector<std::string_view> fields;
        if (plain) fields = splitFields(*plain);
        if (fields.size() != 2 || !onLoginPath(req)) ops::answerFailure(kLoginAnswers, Failure::BadToken, entityWord());
        const std::string given(fields[1]);
        // A NUL cannot be stored in a text column nor hashed faithfully by bcrypt, so it matches nothing.
        if (given.find('\0') != std::string::npos) ops::answerFailure(kLoginAnswers, Failure::NotFound, entityWord());

        Query query = mdlUser::ObjQueryForLogin(std::string(fields[0]));
        std::vector<Record> users = co_await query.all();

        auto& app = fw::Application::current();
        const Record* match = nullptr;
        bool storedInPlain = false;
        for (const Record& u : users) {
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
        if (!match) ops::answerFailure(kLoginAnswers, Failure::NotFound, entityWord());

        // A password kept as plain text (from before passwords were hashed) is hashed now that it has been
        // given. The stored value is compared once more, so a password changed in the meantime stays. The
        // login stands whether or not this succeeds.
        if (storedInPlain) {
            auto hash = co_await app.bcrypt().hash(given, app.bcryptCost());
            if (hash) {
                std::string sql = R"(UPDATE "user" SET "password" = $1 WHERE "id" = $2 AND "password" = $3)";
                std::vector<Value> params{*hash, *match->id(), given};
                try {
                    [[maybe_unused]] auto changed = co_await execute(std::move(sql), std::move(params));
                } catch (const std::exception&) {
                }
            }
        }
        co_return Response::json(200, encodeRecord(*match));
    } catch (const Error& e) {
        ops::answerFailure(kLoginAnswers, e.failure, entityWord());
    }
}

boost::asio::awaitable<void> cntrlUser::beforeSave(Record& rec, bool /*isUpdate*/, Request&) {
    // Null or absent stays so: an insert stores NULL, an update keeps the stored hash.
    const auto* password = std::get_if<std::string>(&rec.get("password"));
    if (!password) co_return;
    if (password->find('\0') != std::string::npos) throw DecodeError("the password holds a NUL character");
    auto& app = fw::Application::current();
    auto hash = co_await app.bcrypt().hash(*password, app.bcryptCost());
    if (!hash) throw std::runtime_error("password could not be hashed");
    rec.set("password", std::move(*hash));
}
