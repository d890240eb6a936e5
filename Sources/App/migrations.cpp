// The ordered list of every table's migrations. The order is part of the schema's history: a migration's
// place never changes, since databases built by earlier releases have recorded the list up to some point.

#include "App/migrations.hpp"

#include "App/Models/AuthTables/mdlRole.hpp"
#include "App/Models/AuthTables/mdlSegment.hpp"
#include "App/Models/AuthTables/mdlUser.hpp"
#include "App/Models/BaseTables/mdlCategory.hpp"
#include "App/Models/BaseTables/mdlComparisonType.hpp"
#include "App/Models/BaseTables/mdlContactType.hpp"
#include "App/Models/BaseTables/mdlDataType.hpp"
#include "App/Models/BaseTables/mdlDivision.hpp"
#include "App/Models/BaseTables/mdlEquipmentType.hpp"
#include "App/Models/BaseTables/mdlFluid.hpp"
#include "App/Models/BaseTables/mdlFuel.hpp"
#include "App/Models/BaseTables/mdlGate.hpp"
#include "App/Models/BaseTables/mdlIncompleteReason.hpp"
#include "App/Models/BaseTables/mdlInputType.hpp"
#include "App/Models/BaseTables/mdlJobSite.hpp"
#include "App/Models/BaseTables/mdlLevel.hpp"
#include "App/Models/BaseTables/mdlLocation.hpp"
#include "App/Models/BaseTables/mdlNoteType.hpp"
#include "App/Models/BaseTables/mdlPart.hpp"
#include "App/Models/BaseTables/mdlPriority.hpp"
#include "App/Models/BaseTables/mdlReason.hpp"
#include "App/Models/BaseTables/mdlRepairType.hpp"
#include "App/Models/BaseTables/ChildTables/mdlResponseType.hpp"
#include "App/Models/BaseTables/mdlSMSCCode.hpp"
#include "App/Models/BaseTables/mdlSignatureType.hpp"
#include "App/Models/BaseTables/mdlState.hpp"
#include "App/Models/BaseTables/mdlStatus.hpp"
#include "App/Models/BaseTables/ChildTables/mdlUnit.hpp"
#include "App/Models/BaseTables/mdlValueType.hpp"
#include "App/Models/BaseTables/mdlViscosity.hpp"
#include "App/Models/CompartmentModule/mdlCompartment.hpp"
#include "App/Models/CompartmentModule/mdlCompartmentLocation.hpp"
#include "App/Models/CustomerTables/mdlContact.hpp"
#include "App/Models/CustomerTables/mdlContactInfo.hpp"
#include "App/Models/CustomerTables/mdlCustomer.hpp"
#include "App/Models/CustomerTables/mdlEquipment.hpp"
#include "App/Models/CustomerTables/mdlMake.hpp"
#include "App/Models/CustomerTables/mdlModel.hpp"
#include "App/Models/CustomerTables/mdlObjectProperty.hpp"
#include "App/Models/CustomerTables/mdlProduct.hpp"
#include "App/Models/ItemTables/mdlItem.hpp"
#include "App/Models/ItemTables/mdlItemResponseType.hpp"
#include "App/Models/LabTables/mdlLabSetting.hpp"
#include "App/Models/LinkingTables/mdlXFluidViscosity.hpp"
#include "App/Models/LinkingTables/mdlXUserRole.hpp"
#include "App/Models/LinkingTables/mdlXWorkOrderSegment.hpp"
#include "App/Models/SpecTables/mdlSpec.hpp"
#include "App/Models/SpecTables/mdlSpecItem.hpp"
#include "App/Models/SpecTables/mdlSpecItemValue.hpp"
#include "App/Models/TemplateTables/mdlTemplate.hpp"
#include "App/Models/TemplateTables/mdlTemplateCategory.hpp"
#include "App/Models/TemplateTables/mdlTemplateItemSpec.hpp"
#include "App/Models/Token/Token.hpp"
#include "App/Models/WorkOrderTables/Attachments/mdlWorkOrderAttachment.hpp"
#include "App/Models/WorkOrderTables/Consumptions/mdlConsumption.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspection.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionCategory.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItem.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemResponse.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpec.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpecItem.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpecItemTest.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionItemSpecItemValue.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionLevel.hpp"
#include "App/Models/WorkOrderTables/Inspections/mdlInspectionType.hpp"
#include "App/Models/WorkOrderTables/Notes/mdlNote.hpp"
#include "App/Models/WorkOrderTables/Parts/mdlWorkOrderPart.hpp"
#include "App/Models/WorkOrderTables/Samples/mdlOilSample.hpp"
#include "App/Models/WorkOrderTables/Signatures/mdlSignature.hpp"
#include "App/Models/WorkOrderTables/mdlWorkOrder.hpp"
#include "App/Models/WorkOrderTables/mdlWorkOrderFlow.hpp"
#include "App/Models/WorkOrderTables/mdlWorkOrderSegment.hpp"

// Each call runs all the factories below and returns a new vector, so a caller may keep or change
// its copy without affecting another. configure() stores one such list in the application, and
// every Migrator made there or in the entrypoint works from that stored list. A braced list is
// evaluated from left to right, so the factories also run in the order shown. Its elements are
// constant and are copied into the vector, which means that Migration has to stay copyable for
// this function to compile.
std::vector<fw::orm::Migration> migrationList() {
    // The trailing numbers count from 1, so number 109 is element 108 of the vector. A step may
    // use only what earlier steps have built: mdlWorkOrderSegment::Mod1 at 109 alters the table
    // made at 86 and adds foreign keys to work orders, made at 63, and segments, made at 64. A new
    // migration therefore goes at the end, as 122, even when it concerns an early table. Steps
    // later undone keep their places too, as mdlXWorkOrderSegment::Create at 67 does although its
    // Delete follows at 88.
    return {
        mdlCategory::Create(),                              // 1
        mdlComparisonType::Create(),                        // 2
        mdlComparisonType::Seed(),                          // 3
        mdlCompartment::Create(),                           // 4
        mdlCompartmentLocation::Create(),                   // 5
        mdlDataType::Create(),                              // 6
        mdlDataType::Seed(),                                // 7
        mdlUnit::Create(),                                  // 8
        mdlValueType::Create(),                             // 9
        mdlValueType::Seed(),                               // 10
        mdlInputType::Create(),                             // 11
        mdlInputType::Seed(),                               // 12
        mdlJobSite::Create(),                               // 13
        mdlJobSite::Seed(),                                 // 14
        mdlPriority::Create(),                              // 15
        mdlPriority::Seed(),                                // 16
        mdlRepairType::Create(),                            // 17
        mdlRepairType::Seed(),                              // 18
        mdlRole::Create(),                                  // 19
        mdlRole::Seed(),                                    // 20
        mdlState::Create(),                                 // 21
        mdlState::Seed(),                                   // 22
        mdlStatus::Create(),                                // 23
        mdlStatus::Seed(),                                  // 24
        mdlDivision::Create(),                              // 25
        mdlLocation::Create(),                              // 26
        mdlLabSetting::Create(),                            // 27
        mdlFluid::Create(),                                 // 28
        mdlFuel::Create(),                                  // 29
        mdlIncompleteReason::Create(),                      // 30
        mdlLevel::Create(),                                 // 31
        mdlNoteType::Create(),                              // 32
        mdlPart::Create(),                                  // 33
        mdlSignatureType::Create(),                         // 34
        mdlReason::Create(),                                // 35
        mdlViscosity::Create(),                             // 36
        mdlGate::Create(),                                  // 37
        mdlCustomer::Create(),                              // 38
        mdlContactType::Create(),                           // 39
        mdlContactType::Seed(),                             // 40
        mdlContact::Create(),                               // 41
        mdlContactInfo::Create(),                           // 42
        mdlContact::makeParentCustomer(),                   // 43
        mdlResponseType::Create(),                          // 44
        mdlSMSCCode::Create(),                              // 45
        mdlUser::Create(),                                  // 46
        mdlXUserRole::Create(),                             // 47
        mdlXFluidViscosity::Create(),                       // 48
        mdlEquipmentType::Create(),                         // 49
        mdlEquipmentType::Seed(),                           // 50
        mdlProduct::Create(),                               // 51
        mdlMake::Create(),                                  // 52
        mdlModel::Create(),                                 // 53
        mdlEquipment::Create(),                             // 54
        mdlObjProperty::Create(),                           // 55
        mdlEquipment::AddParent(),                          // 56
        mdlItem::Create(),                                  // 57
        mdlItemResponseType::Create(),                      // 58
        mdlSpec::Create(),                                  // 59
        mdlSpecItem::Create(),                              // 60
        mdlSpecItemValue::Create(),                         // 61
        mdlWorkOrderFlow::Create(),                         // 62
        mdlWorkOrder::Create(),                             // 63
        mdlSegment::Create(),                               // 64
        mdlSegment::Seed(),                                 // 65
        mdlOilSample::Create(),                             // 66
        mdlXWorkOrderSegment::Create(),                     // 67
        mdlXUserRole::FixRoleId(),                          // 68
        mdlSpecItemValue::Mod1(),                           // 69
        mdlSpecItemValue::Mod2(),                           // 70
        mdlOilSample::Mod1(),                               // 71
        mdlXFluidViscosity::Mod1(),                         // 72
        mdlContact::Mod1(),                                 // 73
        mdlResponseType::Mod1(),                            // 74
        mdlLabSetting::Mod1(),                              // 75
        mdlLabSetting::Mod2(),                              // 76
        mdlLocation::Mod1(),                                // 77
        mdlWorkOrderAttachment::Create(),                   // 78
        mdlWorkOrder::Mod1(),                               // 79
        mdlWorkOrderPart::Create(),                         // 80
        mdlWorkOrderPart::Mod1(),                           // 81
        mdlSignatureType::Mod1(),                           // 82
        mdlSignature::Create(),                             // 83
        mdlInspectionType::Create(),                        // 84
        mdlInspectionLevel::Create(),                       // 85
        mdlWorkOrderSegment::Create(),                      // 86
        mdlWorkOrderPart::Mod2(),                           // 87
        mdlXWorkOrderSegment::Delete(),                     // 88
        mdlInspection::Create(),                            // 89
        mdlInspectionCategory::Create(),                    // 90
        mdlInspectionItem::Create(),                        // 91
        mdlInspectionItemResponse::Create(),                // 92
        mdlInspectionItem::Mod1(),                          // 93
        mdlInspectionItem::Mod2(),                          // 94
        mdlInspectionItemSpec::Create(),                    // 95
        mdlInspectionItemSpecItem::Create(),                // 96
        mdlInspectionItemSpecItemTest::Create(),            // 97
        mdlInspectionItemSpecItemValue::Create(),           // 98
        mdlNote::Create(),                                  // 99
        mdlNote::Mod1(),                                    // 100
        mdlOilSample::Mod2(),                               // 101
        mdlConsumption::Create(),                           // 102
        mdlConsumption::Mod1(),                             // 103
        mdlTemplate::Create(),                              // 104
        mdlTemplate::Mod1(),                                // 105
        mdlTemplateCategory::Create(),                      // 106
        mdlTemplateItemSpec::Create(),                      // 107
        Token::Create(),                                    // 108
        mdlWorkOrderSegment::Mod1(),                        // 109
        mdlPart::Mod1(),                                    // 110
        mdlSignatureType::Seed(),                           // 111
        mdlViscosity::Mod1(),                               // 112
        mdlGate::Mod1(),                                    // 113
        mdlContactInfo::Mod1(),                             // 114
        mdlProduct::Mod1(),                                 // 115
        mdlEquipment::Mod1(),                               // 116
        mdlItem::Mod1(),                                    // 117
        mdlItemResponseType::Mod1(),                        // 118
        mdlInspection::Mod1(),                              // 119
        mdlWorkOrder::Mod2(),                               // 120
        mdlSignature::Mode1(),                              // 121
    };
}
