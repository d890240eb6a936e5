#pragma once
#include "App/Models/LinkingTables/mdlXUserRole.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlXUserRole : fw::orm::Controller<cntrlXUserRole, mdlXUserRole> {
    static constexpr std::string_view pathWord = "xuserroles";
};
