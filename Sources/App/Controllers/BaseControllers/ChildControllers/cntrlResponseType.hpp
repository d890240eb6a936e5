#pragma once
#include "App/Models/BaseTables/ChildTables/mdlResponseType.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlResponseType : fw::orm::Controller<cntrlResponseType, mdlResponseType> {
    static constexpr std::string_view pathWord = "responsetypes";
};
