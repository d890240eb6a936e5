#pragma once
#include "App/Models/BaseTables/mdlIncompleteReason.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlIncompleteReason : fw::orm::Controller<cntrlIncompleteReason, mdlIncompleteReason> {
    static constexpr std::string_view pathWord = "incompletereasons";
};
