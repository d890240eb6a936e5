/*
 * Serves mdlStatus records through the shared REST controller under "statuses".
 */
#pragma once
#include "App/Models/BaseTables/mdlStatus.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlStatus : fw::rest::Controller<cntrlStatus, mdlStatus> {
    static constexpr std::string_view pathWord = "statuses";
};
