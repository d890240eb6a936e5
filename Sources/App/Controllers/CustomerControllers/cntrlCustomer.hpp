#pragma once
#include "App/Models/CustomerTables/mdlCustomer.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlCustomer : fw::orm::Controller<cntrlCustomer, mdlCustomer> {
    static constexpr std::string_view pathWord = "customers";
};
