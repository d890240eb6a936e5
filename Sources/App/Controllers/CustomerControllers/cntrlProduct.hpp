#pragma once
#include "App/Models/CustomerTables/mdlProduct.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlProduct : fw::orm::Controller<cntrlProduct, mdlProduct> {
    static constexpr std::string_view pathWord = "products";
};
