#pragma once
#include "App/Models/CustomerTables/mdlObjectProperty.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlObjProperty : fw::orm::Controller<cntrlObjProperty, mdlObjProperty> {
    static constexpr std::string_view pathWord = "objectproperties";
};
