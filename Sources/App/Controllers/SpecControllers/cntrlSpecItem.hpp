#pragma once
#include "App/Models/SpecTables/mdlSpecItem.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlSpecItem : fw::orm::Controller<cntrlSpecItem, mdlSpecItem> {
    static constexpr std::string_view pathWord = "specitems";
};
