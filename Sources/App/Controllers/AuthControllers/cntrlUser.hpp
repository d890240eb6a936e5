#pragma once
#include "App/Models/AuthTables/mdlUser.hpp"
#include "Framework/Rest/Controller.hpp"

// Users: list, login, create or update, delete. There is no read of one user; the login route takes its
// place and answers the user whose name and password a key token carries.
struct cntrlUser : fw::rest::Controller<cntrlUser, mdlUser> {
    static constexpr std::string_view pathWord = "users";

    static constexpr bool readRoute = false;
    static awaitable<Response> login(Request& req);
    static constexpr fw::rest::ExtraGet extraGets[] = {{"login/:x", &cntrlUser::login}};

    // Replaces a password that the body carries by its bcrypt hash.
    static awaitable<void> beforeSave(fw::orm::Record& rec, bool isUpdate, Request& req);
};
