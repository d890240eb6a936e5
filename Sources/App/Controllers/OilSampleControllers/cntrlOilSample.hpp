#pragma once
#include "App/Models/WorkOrderTables/Samples/mdlOilSample.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlOilSample : fw::orm::Controller<cntrlOilSample, mdlOilSample> {
    static constexpr std::string_view pathWord = "oilsamples";
};
