#pragma once
#include "App/Models/BaseTables/mdlContactType.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlContactType : fw::orm::Controller<cntrlContactType, mdlContactType> {
    static constexpr std::string_view pathWord = "contacttypes";
};
