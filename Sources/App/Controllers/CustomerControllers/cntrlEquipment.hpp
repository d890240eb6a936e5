#pragma once
#include "App/Models/CustomerTables/mdlEquipment.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlEquipment : fw::rest::Controller<cntrlEquipment, mdlEquipment> {
    static constexpr std::string_view pathWord = "equipments";

    // The list answers one page at a time: {"items":[...],"metadata":{"page","per","total"}}.
    static constexpr auto list = fw::rest::ListKind::Paged;
};
