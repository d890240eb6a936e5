#pragma once
#include "App/Models/LabTables/mdlLabSetting.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlLabSetting : fw::orm::Controller<cntrlLabSetting, mdlLabSetting> {
    static constexpr std::string_view pathWord = "labsettings";
};
