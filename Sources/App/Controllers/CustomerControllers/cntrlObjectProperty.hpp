/*
 * Serves mdlObjProperty over REST as "objectproperties"; the type names shorten "Object" to "Obj".
 */
#pragma once
#include "App/Models/CustomerTables/mdlObjectProperty.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlObjProperty : fw::rest::Controller<cntrlObjProperty, mdlObjProperty> {
    static constexpr std::string_view pathWord = "objectproperties";
};
