/*
 * Puts mdlCategory behind the generic REST controller at path word "categories".
 */
#pragma once
#include "App/Models/BaseTables/mdlCategory.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlCategory : fw::rest::Controller<cntrlCategory, mdlCategory> {
    static constexpr std::string_view pathWord = "categories";
};
