/*
 * Binds mdlSignature to the generic REST controller under the path word "signatures".
 */
#pragma once
#include "App/Models/WorkOrderTables/Signatures/mdlSignature.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlSignature : fw::rest::Controller<cntrlSignature, mdlSignature> {
    static constexpr std::string_view pathWord = "signatures";
};
