#pragma once
#include "App/Models/BaseTables/mdlReason.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlReason : fw::orm::Controller<cntrlReason, mdlReason> {
    static constexpr std::string_view pathWord = "reasons";
};
