#pragma once
#include "App/Models/WorkOrderTables/mdlWorkOrder.hpp"
#include "Framework/Rest/Controller.hpp"

// Work orders: the list answers pages ordered by id ("page", "per"), each order with its relations.
struct cntrlWorkOrder : fw::rest::Controller<cntrlWorkOrder, mdlWorkOrder> {
    static constexpr std::string_view pathWord = "workorders";
    static constexpr auto list = fw::rest::ListKind::Paged;
};
