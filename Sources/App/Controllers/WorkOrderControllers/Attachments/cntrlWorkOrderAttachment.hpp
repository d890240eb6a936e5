#pragma once
#include "App/Models/WorkOrderTables/Attachments/mdlWorkOrderAttachment.hpp"
#include "Framework/Orm/Controller.hpp"

struct cntrlWorkOrderAttachment : fw::orm::Controller<cntrlWorkOrderAttachment, mdlWorkOrderAttachment> {
    static constexpr std::string_view pathWord = "workorderattachments";
};
