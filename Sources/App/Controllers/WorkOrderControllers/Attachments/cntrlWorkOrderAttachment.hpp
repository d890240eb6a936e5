/*
 * Binds mdlWorkOrderAttachment to the generic REST controller, with "workorderattachments" as its
 * one path word.
 */
#pragma once
#include "App/Models/WorkOrderTables/Attachments/mdlWorkOrderAttachment.hpp"
#include "Framework/Rest/Controller.hpp"

struct cntrlWorkOrderAttachment : fw::rest::Controller<cntrlWorkOrderAttachment, mdlWorkOrderAttachment> {
    static constexpr std::string_view pathWord = "workorderattachments";
};
