#pragma once
#include "App/Models/AuthTables/mdlUser.hpp"
#include "Framework/Orm/Controller.hpp"

// Users: list, login, create or update, delete. There is no read of one user; the login route takes its
// place and answers the user whose name and password a key token carries.
struct cntrlUser : fw::orm::Controller<cntrlUser, mdlUser> {
    static constexpr std::string_view pathWord = "users";
    static constexpr std::string_view entity = "User";

    void boot(fw::http::RouteGroup routes) const;

    static awaitable<Response> login(Request& req);

    // Replaces a password that the body carries by its bcrypt hash.
    static awaitable<void> beforeSave(fw::orm::Record& rec, bool isUpdate, Request& req);
};
