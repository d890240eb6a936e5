/*
 * Serves mdlModel records over REST under the path word "models".
 */
#pragma once
#include "App/Models/CustomerTables/mdlModel.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlModel : fw::rest::Controller<cntrlModel, mdlModel> {
    static constexpr std::string_view pathWord = "models";
};
