#pragma once
#include "App/Models/AuthTables/mdlRole.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlRole : fw::orm::Controller<cntrlRole, mdlRole> {
    static constexpr std::string_view pathWord = "roles";
};
