/*
 * Binds mdlJobSite to the generic REST controller, addressed as "jobsites".
 */
#pragma once
#include "App/Models/BaseTables/mdlJobSite.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlJobSite : fw::rest::Controller<cntrlJobSite, mdlJobSite> {
    static constexpr std::string_view pathWord = "jobsites";
};
