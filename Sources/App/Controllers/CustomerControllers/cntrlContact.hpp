#pragma once
#include "App/Models/CustomerTables/mdlContact.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlContact : fw::orm::Controller<cntrlContact, mdlContact> {
    static constexpr std::string_view pathWord = "contacts";
};
