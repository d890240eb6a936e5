#pragma once
#include "App/Models/CustomerTables/mdlModel.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlModel : fw::orm::Controller<cntrlModel, mdlModel> {
    static constexpr std::string_view pathWord = "models";
};
