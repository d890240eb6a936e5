/*
 * Serves mdlComparisonType records through the shared REST controller under "comparisontypes".
 */
#pragma once
#include "App/Models/BaseTables/mdlComparisonType.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlComparisonType : fw::rest::Controller<cntrlComparisonType, mdlComparisonType> {
    static constexpr std::string_view pathWord = "comparisontypes";
};
