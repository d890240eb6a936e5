// Route registration: the banner on the base path, then every route collection in its fixed order.

#include "App/routes.hpp"

#include "App/Controllers/AuthControllers/cntrlRole.hpp"
#include "App/Controllers/AuthControllers/cntrlSegment.hpp"
#include "App/Controllers/AuthControllers/cntrlUser.hpp"
#include "App/Controllers/BaseControllers/cntrlCategory.hpp"
#include "App/Controllers/BaseControllers/cntrlComparisonType.hpp"
#include "App/Controllers/BaseControllers/cntrlContactType.hpp"
#include "App/Controllers/BaseControllers/cntrlDataType.hpp"
#include "App/Controllers/BaseControllers/cntrlDivision.hpp"
#include "App/Controllers/BaseControllers/cntrlEquipmentType.hpp"
#include "App/Controllers/BaseControllers/cntrlFluid.hpp"
#include "App/Controllers/BaseControllers/cntrlFuel.hpp"
#include "App/Controllers/BaseControllers/cntrlGate.hpp"
#include "App/Controllers/BaseControllers/cntrlIncompleteReason.hpp"
#include "App/Controllers/BaseControllers/cntrlInputType.hpp"
#include "App/Controllers/BaseControllers/cntrlJobSite.hpp"
#include "App/Controllers/BaseControllers/cntrlLevel.hpp"
#include "App/Controllers/BaseControllers/cntrlLocation.hpp"
#include "App/Controllers/BaseControllers/cntrlNoteType.hpp"
#include "App/Controllers/BaseControllers/cntrlPart.hpp"
#include "App/Controllers/BaseControllers/cntrlPriority.hpp"
#include "App/Controllers/BaseControllers/cntrlReason.hpp"
#include "App/Controllers/BaseControllers/cntrlRepairType.hpp"
#include "App/Controllers/BaseControllers/ChildControllers/cntrlResponseType.hpp"
#include "App/Controllers/BaseControllers/cntrlSMSCCode.hpp"
#include "App/Controllers/BaseControllers/cntrlSignatureType.hpp"
#include "App/Controllers/BaseControllers/cntrlState.hpp"
#include "App/Controllers/BaseControllers/cntrlStatus.hpp"
#include "App/Controllers/BaseControllers/ChildControllers/cntrlUnit.hpp"
#include "App/Controllers/BaseControllers/cntrlValueType.hpp"
#include "App/Controllers/BaseControllers/cntrlViscosity.hpp"
#include "App/Controllers/CompartmentControllers/cntrlCompartment.hpp"
#include "App/Controllers/CompartmentControllers/cntrlCompartmentLocation.hpp"
#include "App/Controllers/CustomerControllers/cntrlContact.hpp"
#include "App/Controllers/CustomerControllers/cntrlContactInfo.hpp"
#include "App/Controllers/CustomerControllers/cntrlCustomer.hpp"
#include "App/Controllers/CustomerControllers/cntrlEquipment.hpp"
#include "App/Controllers/CustomerControllers/cntrlMake.hpp"
#include "App/Controllers/CustomerControllers/cntrlModel.hpp"
#include "App/Controllers/CustomerControllers/cntrlObjectProperty.hpp"
#include "App/Controllers/CustomerControllers/cntrlProduct.hpp"
#include "App/Controllers/ItemControllers/cntrlItem.hpp"
#include "App/Controllers/ItemControllers/cntrlItemResponseType.hpp"
#include "App/Controllers/LabControllers/cntrlLabSetting.hpp"
#include "App/Controllers/LinkingControllers/cntrlXFluidViscosity.hpp"
#include "App/Controllers/LinkingControllers/cntrlXUserRole.hpp"
#include "App/Controllers/OilSampleControllers/cntrlOilSample.hpp"
#include "App/Controllers/SpecControllers/cntrlSpec.hpp"
#include "App/Controllers/SpecControllers/cntrlSpecItem.hpp"
#include "App/Controllers/SpecControllers/cntrlSpecItemValue.hpp"
#include "App/Controllers/TemplateControllers/cntrlTemplate.hpp"
#include "App/Controllers/TemplateControllers/cntrlTemplateCategory.hpp"
#include "App/Controllers/TemplateControllers/cntrlTemplateItemSpec.hpp"
#include "App/Controllers/WorkOrderControllers/Attachments/cntrlWorkOrderAttachment.hpp"
#include "App/Controllers/WorkOrderControllers/Consumptions/cntrlConsumption.hpp"
#include "App/Controllers/WorkOrderControllers/Inspections/cntrlInspection.hpp"
#include "App/Controllers/WorkOrderControllers/Inspections/cntrlInspectionCategory.hpp"
#include "App/Controllers/WorkOrderControllers/Inspections/cntrlInspectionItem.hpp"
#include "App/Controllers/WorkOrderControllers/Inspections/cntrlInspectionItemResponse.hpp"
#include "App/Controllers/WorkOrderControllers/Inspections/cntrlInspectionItemSpec.hpp"
#include "App/Controllers/WorkOrderControllers/Inspections/cntrlInspectionItemSpecItem.hpp"
#include "App/Controllers/WorkOrderControllers/Inspections/cntrlInspectionItemSpecItemTest.hpp"
#include "App/Controllers/WorkOrderControllers/Inspections/cntrlInspectionItemSpecItemValue.hpp"
#include "App/Controllers/WorkOrderControllers/Inspections/cntrlInspectionLevel.hpp"
#include "App/Controllers/WorkOrderControllers/Inspections/cntrlInspectionType.hpp"
#include "App/Controllers/WorkOrderControllers/Notes/cntrlNote.hpp"
#include "App/Controllers/WorkOrderControllers/Parts/cntrlWorkOrderPart.hpp"
#include "App/Controllers/WorkOrderControllers/SignatureControllers/cntrlSignature.hpp"
#include "App/Controllers/WorkOrderControllers/cntrlWorkOrder.hpp"
#include "App/Controllers/WorkOrderControllers/cntrlWorkOrderFlow.hpp"
#include "App/Controllers/WorkOrderControllers/cntrlWorkOrderSegment.hpp"

// Called once, at the end of configure(), when the migrations have been applied. It fills the
// application's router, which both commands that need routes read afterwards: serve builds its
// handler chain from it, and routes prints it as a table. Since configure() runs before any
// command, the printed table shows the same registrations that serve would use.
void routes(fw::Application& app) {
    // Held by reference on purpose: routes added to a copy would not reach app.router(), from
    // which the server's chain is built.
    auto& router = app.router();
    // The two groups nest, so everything registered through api lies under /api/v2.0. Changing a
    // segment here moves the banner and all the collections below together.
    auto api = router.root().grouped("api").grouped("v2.0");
    // The empty path stands for the group's own base, so this answers GET on /api/v2.0 itself. The
    // co_return makes the lambda a coroutine, as its awaitable return type requires, although it
    // waits for nothing. It captures nothing, so it depends on no local of routes(), all of which
    // are gone by the time a request arrives.
    api.get("", [](fw::http::Request&) -> boost::asio::awaitable<fw::http::Response> {
        co_return fw::http::Response::text(200, "Halvorn Mobile Services Version 2.0");
    });

    // Each controller is a temporary that is destroyed at the end of its own line, long before the
    // first request. Handlers added by a boot() must therefore not keep a pointer or reference to
    // the controller object. The trailing numbers give the position in the registration order,
    // counted from 1.
    cntrlCategory{}.boot(api);                            // 1 categories
    // The order here is not that of the migrations: value types come second here, while their
    // table is the ninth migration. That does no harm, because the whole migration list has been
    // applied before the first boot() runs.
    cntrlValueType{}.boot(api);                           // 2 valuetypes
    cntrlDataType{}.boot(api);                            // 3 datatypes
    cntrlRole{}.boot(api);                                // 4 roles
    cntrlUser{}.boot(api);                                // 5 users
    cntrlLocation{}.boot(api);                            // 6 locations
    cntrlDivision{}.boot(api);                            // 7 divisions
    cntrlGate{}.boot(api);                                // 8 gates
    // Segments as such, which is a different collection from cntrlWorkOrderSegment further down.
    // The table of the latter joins a segment to one work order.
    cntrlSegment{}.boot(api);                             // 9 segments
    // The headers of this controller and of cntrlUnit lie in a ChildControllers folder, but both
    // are booted on the same api group as the rest. The folder has no effect on their prefix, and
    // no parent's path is added here.
    cntrlResponseType{}.boot(api);                        // 10 responsetypes
    cntrlUnit{}.boot(api);                                // 11 units
    cntrlComparisonType{}.boot(api);                      // 12 comparisontypes
    cntrlEquipmentType{}.boot(api);                       // 13 equipmenttypes
    cntrlFluid{}.boot(api);                               // 14 fluids
    cntrlFuel{}.boot(api);                                // 15 fuels
    cntrlIncompleteReason{}.boot(api);                    // 16 incompletereasons
    cntrlInputType{}.boot(api);                           // 17 inputtypes
    cntrlJobSite{}.boot(api);                             // 18 jobsites
    cntrlLevel{}.boot(api);                               // 19 levels
    cntrlNoteType{}.boot(api);                            // 20 notetypes
    cntrlPart{}.boot(api);                                // 21 parts
    cntrlPriority{}.boot(api);                            // 22 priorities
    cntrlReason{}.boot(api);                              // 23 reasons
    cntrlRepairType{}.boot(api);                          // 24 repairtypes
    cntrlSignatureType{}.boot(api);                       // 25 signaturetypes
    cntrlSMSCCode{}.boot(api);                            // 26 smsccodes
    cntrlState{}.boot(api);                               // 27 states
    cntrlStatus{}.boot(api);                              // 28 statuses
    cntrlViscosity{}.boot(api);                           // 29 viscosities
    cntrlCompartment{}.boot(api);                         // 30 compartments
    cntrlCompartmentLocation{}.boot(api);                 // 31 compartmentlocations
    cntrlContact{}.boot(api);                             // 32 contacts
    cntrlContactInfo{}.boot(api);                         // 33 contactinfos
    cntrlContactType{}.boot(api);                         // 34 contacttypes
    cntrlCustomer{}.boot(api);                            // 35 customers
    cntrlEquipment{}.boot(api);                           // 36 equipments
    cntrlMake{}.boot(api);                                // 37 makes
    cntrlModel{}.boot(api);                               // 38 models
    // The type's name is shorter than that of its header, cntrlObjectProperty.hpp. The model
    // follows the same pattern, with mdlObjProperty coming from mdlObjectProperty.hpp, so a search
    // for the full name finds the includes but not these uses.
    cntrlObjProperty{}.boot(api);                         // 39 objectproperties
    cntrlProduct{}.boot(api);                             // 40 products
    cntrlItem{}.boot(api);                                // 41 items
    cntrlItemResponseType{}.boot(api);                    // 42 itemresponsetypes
    cntrlLabSetting{}.boot(api);                          // 43 labsettings
    // Of the three models whose names start with mdlX, this one and mdlXUserRole have a
    // collection. The third, mdlXWorkOrderSegment, still has its migrations, a Create at 67 and a
    // Delete at 88, but nothing is booted for it.
    cntrlXFluidViscosity{}.boot(api);                     // 44 xfluidviscosities
    cntrlXUserRole{}.boot(api);                           // 45 xuserroles
    // Booted well before cntrlWorkOrderSegment, although oil samples hang on work order segments
    // through their "workOrderSegmentId" column. Links between tables put no demand on the order
    // of these lines.
    cntrlOilSample{}.boot(api);                           // 46 oilsamples
    cntrlSpec{}.boot(api);                                // 47 specs
    cntrlSpecItem{}.boot(api);                            // 48 specitems
    cntrlSpecItemValue{}.boot(api);                       // 49 specitemvalues
    // Work orders come before their flows here, whereas the migrations create the flow table at 62
    // and the work order table at 63.
    cntrlWorkOrder{}.boot(api);                           // 50 workorders
    cntrlWorkOrderFlow{}.boot(api);                       // 51 workorderflows
    cntrlSignature{}.boot(api);                           // 52 signatures
    cntrlWorkOrderPart{}.boot(api);                       // 53 workorderparts
    cntrlWorkOrderAttachment{}.boot(api);                 // 54 workorderattachments
    cntrlInspectionType{}.boot(api);                      // 55 inspectiontypes
    cntrlInspectionLevel{}.boot(api);                     // 56 inspectionlevels
    // The rows of mdlWorkOrderSegment carry a "workOrderId" and a "segmentId", and parts,
    // inspections, samples and consumptions refer back to them through "workOrderSegmentId". The
    // collections for those four records are still booted separately, each on a line of its own.
    cntrlWorkOrderSegment{}.boot(api);                    // 57 workordersegments
    // This and the other inspection collections receive the plain api group, not a group nested
    // under work orders or segments. If their paths are to hold a parent's id, their own boot()
    // has to add that part.
    cntrlInspection{}.boot(api);                          // 58 inspections
    cntrlInspectionCategory{}.boot(api);                  // 59 inspectioncategories
    cntrlInspectionItem{}.boot(api);                      // 60 inspectionitems
    cntrlInspectionItemResponse{}.boot(api);              // 61 inspectionitemresponses
    cntrlInspectionItemSpec{}.boot(api);                  // 62 inspectionitemspecs
    // This type and the next two differ only in the end of their names, and all are booted in the
    // same way, so the compiler would accept a line that is doubled or left out. The running
    // numbers are what makes such a slip visible.
    cntrlInspectionItemSpecItem{}.boot(api);              // 63 inspectionitemspecitems
    cntrlInspectionItemSpecItemTest{}.boot(api);          // 64 inspectionitemspecitemtests
    cntrlInspectionItemSpecItemValue{}.boot(api);         // 65 inspectionitemspecitemvalues
    cntrlNote{}.boot(api);                                // 66 notes
    cntrlConsumption{}.boot(api);                         // 67 consumptions
    cntrlTemplate{}.boot(api);                            // 68 templates
    cntrlTemplateCategory{}.boot(api);                    // 69 templatecategories
    // The count can be checked against the migrations: 72 of them are named Create, and leaving
    // out mdlXWorkOrderSegment and Token, which have no collection here, gives these 70. A further
    // collection needs its header among the includes and a boot line here, since nothing registers
    // itself.
    cntrlTemplateItemSpec{}.boot(api);                    // 70 templateitemspecs
}
