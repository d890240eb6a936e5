/*
 * Binds mdlTemplateItemSpec to the generic REST controller, with "templateitemspecs" as its path
 * word.
 */
#pragma once
#include "App/Models/TemplateTables/mdlTemplateItemSpec.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlTemplateItemSpec : fw::rest::Controller<cntrlTemplateItemSpec, mdlTemplateItemSpec> {
    static constexpr std::string_view pathWord = "templateitemspecs";
};
