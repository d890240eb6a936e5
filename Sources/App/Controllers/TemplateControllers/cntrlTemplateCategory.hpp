/*
 * Binds mdlTemplateCategory to the generic REST controller, with "templatecategories" as its path
 * word.
 */
#pragma once
#include "App/Models/TemplateTables/mdlTemplateCategory.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlTemplateCategory : fw::rest::Controller<cntrlTemplateCategory, mdlTemplateCategory> {
    static constexpr std::string_view pathWord = "templatecategories";
};
