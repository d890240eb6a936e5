#pragma once
#include "App/Models/AuthTables/mdlSegment.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlSegment : fw::orm::Controller<cntrlSegment, mdlSegment> {
    static constexpr std::string_view pathWord = "segments";
};
