#pragma once
#include "App/Models/TemplateTables/mdlTemplateCategory.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlTemplateCategory : fw::orm::Controller<cntrlTemplateCategory, mdlTemplateCategory> {
    static constexpr std::string_view pathWord = "templatecategories";
};
