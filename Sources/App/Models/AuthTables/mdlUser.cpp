#include "App/Models/AuthTables/mdlUser.hpp"

#include "App/Models/AuthTables/mdlRole.hpp"
#include "App/Models/BaseTables/mdlDivision.hpp"
#include "App/Models/BaseTables/mdlGate.hpp"
#include "App/Models/BaseTables/mdlLocation.hpp"
#include "App/Models/LinkingTables/mdlXUserRole.hpp"
#include "App/Models/WorkOrderTables/mdlWorkOrder.hpp"

#include <cstddef>

using namespace fw::orm;

const TableDef& mdlUser::def() {
    static const TableDef d{
        "mdlUser", "user",
        std::vector<Property>{id(), text("number"), text("firstname", "firstName"), text("lastname", "lastName"),
                              text("username"), field("password", "password", Type::Text, Hidden | KeepOnUpdate),
                              text("email"), boolean("isactive", "isActive"),
                              optionalParent("division", "divisionId", &mdlDivision::def),
                              optionalParent("location", "locationId", &mdlLocation::def),
                              optionalParent("gate", "gateId", &mdlGate::def),
                              siblings("roles", &mdlRole::def, &mdlXUserRole::def, "userId", "roleId"),
                              children("workorders", &mdlWorkOrder::def, "technicianUserId")} +
            common(),
        {{"roles"}, {"division"}, {"location"}, {"gate"}, {"workorders"}}};
    return d;
}

Migration mdlUser::Create() {
    using namespace ddl;
    return createMigration(ref(),
                           std::vector<Column>{idColumn(), col("number", Type::Text), col("firstName", Type::Text),
                                               col("lastName", Type::Text), col("username", Type::Text),
                                               col("password", Type::Text), col("email", Type::Text),
                                               col("isActive", Type::Bool), fk("divisionId", "division"),
                                               fk("locationId", "location"), fk("gateId", "gate")} +
                               commonColumns());
}

namespace {

// Word 4 of the raw path, counting the empty text before the leading "/" as word 0: "login" in
// /api/v2.0/users/login/<token>. The route matches "login" in any letter case, so this test does too.
bool onLoginPath(const fw::http::Request& req) {
    std::string_view path = req.path();
    std::size_t start = 0;
    for (int word = 0; word < 4; ++word) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
    std::string_view word4 = path.substr(start, path.find('/', start) - start);
    constexpr std::string_view kLogin = "LOGIN";
    if (word4.size() != kLogin.size()) return false;
    for (std::size_t i = 0; i < word4.size(); ++i) {
        char c = word4[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != kLogin[i]) return false;
    }
    return true;
}

}  // namespace

mdlUser::LoginQuery mdlUser::ObjQueryForLogin(const fw::http::Request& req) {
    LoginQuery out{queryOf(def()), std::nullopt};
    if (req.param("x") == nullptr) return out;
    std::string plain = openKeyToken(req);
    auto fields = splitFields(plain);
    if (fields.size() == 2 && onLoginPath(req)) {
        out.query.filters.push_back({"username", std::string(fields[0])});
        out.password = std::string(fields[1]);
        return out;
    }
    if (fields.size() != 1) throw QueryError("Parameter missmatch.", 400);
    restrictToId(out.query, fields[0]);
    return out;
}
