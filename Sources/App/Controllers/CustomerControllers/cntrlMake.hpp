#pragma once
#include "App/Models/CustomerTables/mdlMake.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlMake : fw::orm::Controller<cntrlMake, mdlMake> {
    static constexpr std::string_view pathWord = "makes";
};
