#pragma once
#include "App/Models/BaseTables/mdlDataType.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlDataType : fw::orm::Controller<cntrlDataType, mdlDataType> {
    static constexpr std::string_view pathWord = "datatypes";
};
