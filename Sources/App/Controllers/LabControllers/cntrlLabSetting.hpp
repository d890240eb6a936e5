/*
 * Binds mdlLabSetting to the generic REST controller, addressed as "labsettings".
 */
#pragma once
#include "App/Models/LabTables/mdlLabSetting.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlLabSetting : fw::rest::Controller<cntrlLabSetting, mdlLabSetting> {
    static constexpr std::string_view pathWord = "labsettings";
};
