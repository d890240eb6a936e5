#pragma once
#include "App/Models/BaseTables/mdlInputType.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlInputType : fw::orm::Controller<cntrlInputType, mdlInputType> {
    static constexpr std::string_view pathWord = "inputtypes";
};
