#pragma once
#include "App/Models/BaseTables/mdlStatus.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlStatus : fw::orm::Controller<cntrlStatus, mdlStatus> {
    static constexpr std::string_view pathWord = "statuses";
};
