/*
 * Serves mdlCustomer records through the shared REST controller under "customers".
 */
#pragma once
#include "App/Models/CustomerTables/mdlCustomer.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlCustomer : fw::rest::Controller<cntrlCustomer, mdlCustomer> {
    static constexpr std::string_view pathWord = "customers";
};
