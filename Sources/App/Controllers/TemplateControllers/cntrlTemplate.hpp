/*
 * Serves mdlTemplate records through the shared REST controller under "templates".
 */
#pragma once
#include "App/Models/TemplateTables/mdlTemplate.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlTemplate : fw::rest::Controller<cntrlTemplate, mdlTemplate> {
    static constexpr std::string_view pathWord = "templates";
};
