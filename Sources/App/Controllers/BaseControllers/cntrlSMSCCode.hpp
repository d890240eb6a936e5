#pragma once
#include "App/Models/BaseTables/mdlSMSCCode.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlSMSCCode : fw::orm::Controller<cntrlSMSCCode, mdlSMSCCode> {
    static constexpr std::string_view pathWord = "smsccodes";
};
