/*
 * Binds mdlDataType to the generic REST controller, addressed as "datatypes".
 */
#pragma once
#include "App/Models/BaseTables/mdlDataType.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlDataType : fw::rest::Controller<cntrlDataType, mdlDataType> {
    static constexpr std::string_view pathWord = "datatypes";
};
