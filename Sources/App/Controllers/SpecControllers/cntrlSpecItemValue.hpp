#pragma once
#include "App/Models/SpecTables/mdlSpecItemValue.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlSpecItemValue : fw::orm::Controller<cntrlSpecItemValue, mdlSpecItemValue> {
    static constexpr std::string_view pathWord = "specitemvalues";
};
