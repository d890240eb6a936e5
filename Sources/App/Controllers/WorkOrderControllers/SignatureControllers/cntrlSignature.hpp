#pragma once
#include "App/Models/WorkOrderTables/Signatures/mdlSignature.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlSignature : fw::orm::Controller<cntrlSignature, mdlSignature> {
    static constexpr std::string_view pathWord = "signatures";
};
