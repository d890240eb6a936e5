#pragma once
#include "App/Models/BaseTables/mdlCategory.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlCategory : fw::orm::Controller<cntrlCategory, mdlCategory> {
    static constexpr std::string_view pathWord = "categories";
};
