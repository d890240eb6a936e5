#pragma once
#include "App/Models/BaseTables/mdlComparisonType.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlComparisonType : fw::orm::Controller<cntrlComparisonType, mdlComparisonType> {
    static constexpr std::string_view pathWord = "comparisontypes";
};
