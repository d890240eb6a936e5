/*
 * Serves mdlProduct records through the shared REST controller under "products".
 */
#pragma once
#include "App/Models/CustomerTables/mdlProduct.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlProduct : fw::rest::Controller<cntrlProduct, mdlProduct> {
    static constexpr std::string_view pathWord = "products";
};
