#pragma once
#include "App/Models/BaseTables/mdlEquipmentType.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlEquipmentType : fw::orm::Controller<cntrlEquipmentType, mdlEquipmentType> {
    static constexpr std::string_view pathWord = "equipmenttypes";
};
