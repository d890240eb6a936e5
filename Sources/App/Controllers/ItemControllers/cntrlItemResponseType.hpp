#pragma once
#include "App/Models/ItemTables/mdlItemResponseType.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlItemResponseType : fw::orm::Controller<cntrlItemResponseType, mdlItemResponseType> {
    static constexpr std::string_view pathWord = "itemresponsetypes";
};
