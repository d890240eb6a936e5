/*
 * Serves mdlItem records over REST under the path word "items".
 */
#pragma once
#include "App/Models/ItemTables/mdlItem.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlItem : fw::rest::Controller<cntrlItem, mdlItem> {
    static constexpr std::string_view pathWord = "items";
};
