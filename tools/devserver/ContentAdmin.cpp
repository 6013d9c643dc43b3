// Admin routes that switch content faults on and off while the server runs.
#include "ContentServer.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "AdminRoute.h"

namespace devserver {

namespace {

// A whole number member within [min, max], or fallback when absent.
int64_t WholeNumber(const nlohmann::json& j, const char* key, int64_t fallback, int64_t min, int64_t max,
                    const std::string& range) {
  auto it = j.find(key);
  if (it == j.end()) return fallback;
  bool fits = it->is_number_unsigned()  ? it->get<uint64_t>() <= static_cast<uint64_t>(max)
              : it->is_number_integer() ? it->get<int64_t>() >= min && it->get<int64_t>() <= max
                                        : false;
  if (!fits) throw std::invalid_argument(std::string(key) + " must be " + range);
  return it->get<int64_t>();
}

}  // namespace

ContentFault ContentFault::FromJson(const nlohmann::json& j) {
  if (!j.is_object()) throw std::invalid_argument("a content fault is a JSON object");
  ContentFault f;
  if (auto it = j.find("delaySeconds"); it != j.end()) {
    if (!it->is_number() || !(it->get<double>() >= 0 && it->get<double>() <= 60))
      throw std::invalid_argument("delaySeconds must be 0 to 60");
    f.delaySeconds = it->get<double>();
  }
  f.status = static_cast<int>(WholeNumber(j, "status", 0, 0, 599, "0 (none) or 100 to 599"));
  if (f.status != 0 && f.status < 100) throw std::invalid_argument("status must be 0 (none) or 100 to 599");
  if (auto it = j.find("stallAfterBytes"); it != j.end()) {
    if (!it->is_number_unsigned()) throw std::invalid_argument("stallAfterBytes must be a whole number of bytes");
    f.stallAfterBytes = static_cast<size_t>(it->get<uint64_t>());
  }
  if (auto it = j.find("dropConnection"); it != j.end()) {
    if (!it->is_boolean()) throw std::invalid_argument("dropConnection must be true or false");
    f.dropConnection = it->get<bool>();
  }
  f.count = static_cast<int>(WholeNumber(j, "count", -1, -1, std::numeric_limits<int>::max(), "positive or -1"));
  if (f.count == 0) throw std::invalid_argument("count must be positive or -1");
  return f;
}

void RegisterContentAdminRoutes(httplib::Server& server, std::shared_ptr<ContentFaults> faults) {
  // {"path": "/Zentra21/Android/x.bundle", "delaySeconds": 1, "status": 500,
  //  "stallAfterBytes": 1024, "dropConnection": false, "count": 2}
  Admin(server, "POST", "/admin/content-faults", [faults](const nlohmann::json& j) {
    if (!j.is_object() || !j.contains("path") || !j["path"].is_string())
      throw std::invalid_argument("missing \"path\"");
    faults->Set(j["path"].get<std::string>(), ContentFault::FromJson(j));
    return nlohmann::json{{"ok", true}};
  });
  Admin(server, "DELETE", "/admin/content-faults", [faults](const nlohmann::json&) {
    faults->ClearAll();
    return nlohmann::json{{"ok", true}};
  });
}

}  // namespace devserver
