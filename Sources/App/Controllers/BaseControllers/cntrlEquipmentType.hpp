/*
 * Binds mdlEquipmentType to the generic REST controller under the path word "equipmenttypes".
 */
#pragma once
#include "App/Models/BaseTables/mdlEquipmentType.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlEquipmentType : fw::rest::Controller<cntrlEquipmentType, mdlEquipmentType> {
    static constexpr std::string_view pathWord = "equipmenttypes";
};
