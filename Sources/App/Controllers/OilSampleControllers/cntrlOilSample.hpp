/*
 * Binds mdlOilSample to the generic REST controller under the path word "oilsamples".
 */
#pragma once
#include "App/Models/WorkOrderTables/Samples/mdlOilSample.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlOilSample : fw::rest::Controller<cntrlOilSample, mdlOilSample> {
    static constexpr std::string_view pathWord = "oilsamples";
};
