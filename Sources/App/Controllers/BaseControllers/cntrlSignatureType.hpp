#pragma once
#include "App/Models/BaseTables/mdlSignatureType.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlSignatureType : fw::orm::Controller<cntrlSignatureType, mdlSignatureType> {
    static constexpr std::string_view pathWord = "signaturetypes";
};
