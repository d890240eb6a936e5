/*
 * Binds mdlResponseType to the generic REST controller under the path word "responsetypes".
 */
#pragma once
#include "App/Models/BaseTables/ChildTables/mdlResponseType.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlResponseType : fw::rest::Controller<cntrlResponseType, mdlResponseType> {
    static constexpr std::string_view pathWord = "responsetypes";
};
