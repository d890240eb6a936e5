/*
 * Binds mdlContactInfo to the generic REST controller under the path word "contactinfos".
 */
#pragma once
#include "App/Models/CustomerTables/mdlContactInfo.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlContactInfo : fw::rest::Controller<cntrlContactInfo, mdlContactInfo> {
    static constexpr std::string_view pathWord = "contactinfos";
};
