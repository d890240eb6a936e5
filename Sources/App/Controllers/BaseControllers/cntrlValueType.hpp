#pragma once
#include "App/Models/BaseTables/mdlValueType.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlValueType : fw::orm::Controller<cntrlValueType, mdlValueType> {
    static constexpr std::string_view pathWord = "valuetypes";
};
