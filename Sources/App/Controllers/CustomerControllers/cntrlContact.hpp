/*
 * Serves mdlContact records through the shared REST controller under "contacts".
 */
#pragma once
#include "App/Models/CustomerTables/mdlContact.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlContact : fw::rest::Controller<cntrlContact, mdlContact> {
    static constexpr std::string_view pathWord = "contacts";
};
