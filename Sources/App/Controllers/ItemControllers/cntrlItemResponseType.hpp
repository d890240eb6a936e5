/*
 * Binds mdlItemResponseType to the generic REST controller, with "itemresponsetypes" as its path
 * word.
 */
#pragma once
#include "App/Models/ItemTables/mdlItemResponseType.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlItemResponseType : fw::rest::Controller<cntrlItemResponseType, mdlItemResponseType> {
    static constexpr std::string_view pathWord = "itemresponsetypes";
};
