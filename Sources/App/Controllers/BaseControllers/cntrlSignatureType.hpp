/*
 * Binds mdlSignatureType to the generic REST controller under the path word "signaturetypes".
 */
#pragma once
#include "App/Models/BaseTables/mdlSignatureType.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlSignatureType : fw::rest::Controller<cntrlSignatureType, mdlSignatureType> {
    static constexpr std::string_view pathWord = "signaturetypes";
};
