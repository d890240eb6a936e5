#pragma once
#include "App/Models/ItemTables/mdlItem.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlItem : fw::orm::Controller<cntrlItem, mdlItem> {
    static constexpr std::string_view pathWord = "items";
};
