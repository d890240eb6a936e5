#pragma once
#include "App/Models/CustomerTables/mdlContactInfo.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlContactInfo : fw::orm::Controller<cntrlContactInfo, mdlContactInfo> {
    static constexpr std::string_view pathWord = "contactinfos";
};
