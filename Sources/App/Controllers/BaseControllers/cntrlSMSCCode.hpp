/*
 * Binds mdlSMSCCode to the generic REST controller, addressed as "smsccodes".
 */
#pragma once
#include "App/Models/BaseTables/mdlSMSCCode.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlSMSCCode : fw::rest::Controller<cntrlSMSCCode, mdlSMSCCode> {
    static constexpr std::string_view pathWord = "smsccodes";
};
