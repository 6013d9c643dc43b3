// Admin routes that switch content faults on and off while the server runs.
#include "ContentServer.h"

#include <limits>

#include "AdminRoute.h"

namespace devserver {

void RegisterContentAdminRoutes(httplib::Server& server, std::shared_ptr<ContentFaults> faults) {
  // {"path": "/Zentra21/Android/x.bundle", "delaySeconds": 1, "status": 500,
  //  "stallAfterBytes": 1024, "dropConnection": false, "count": 2}
  Admin(server, "POST", "/admin/content-faults", [faults](const nlohmann::json& j) {
    if (!j.contains("path") || !j["path"].is_string()) throw std::invalid_argument("missing \"path\"");
    ContentFault f;
    f.delaySeconds = j.value("delaySeconds", 0.0);
    f.status = j.value("status", 0);
    f.stallAfterBytes = j.value("stallAfterBytes", std::numeric_limits<size_t>::max());
    f.dropConnection = j.value("dropConnection", false);
    f.count = j.value("count", -1);
    faults->Set(j["path"].get<std::string>(), f);
    return nlohmann::json{{"ok", true}};
  });
  Admin(server, "DELETE", "/admin/content-faults", [faults](const nlohmann::json&) {
    faults->ClearAll();
    return nlohmann::json{{"ok", true}};
  });
}

}  // namespace devserver
