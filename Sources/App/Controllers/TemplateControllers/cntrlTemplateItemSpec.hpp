#pragma once
#include "App/Models/TemplateTables/mdlTemplateItemSpec.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlTemplateItemSpec : fw::orm::Controller<cntrlTemplateItemSpec, mdlTemplateItemSpec> {
    static constexpr std::string_view pathWord = "templateitemspecs";
};
