#pragma once
#include "App/Models/BaseTables/mdlJobSite.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlJobSite : fw::orm::Controller<cntrlJobSite, mdlJobSite> {
    static constexpr std::string_view pathWord = "jobsites";
};
