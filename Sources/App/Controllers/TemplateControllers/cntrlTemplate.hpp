#pragma once
#include "App/Models/TemplateTables/mdlTemplate.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlTemplate : fw::orm::Controller<cntrlTemplate, mdlTemplate> {
    static constexpr std::string_view pathWord = "templates";
};
