// Fault injection of the local backend.
#include "FaultInjector.h"

#include <stdexcept>

namespace devserver {

Fault Fault::FromJson(const nlohmann::json& j) {
  if (!j.is_object()) throw std::invalid_argument("a fault is a JSON object");
  Fault f;
  std::string kind = j.value("kind", std::string());
  if (kind == "delay")
    f.kind = Kind::Delay;
  else if (kind == "fail")
    f.kind = Kind::Fail;
  else if (kind == "drop")
    f.kind = Kind::Drop;
  else if (kind == "garbage")
    f.kind = Kind::Garbage;
  else if (kind == "truncate")
    f.kind = Kind::Truncate;
  else
    throw std::invalid_argument("kind must be delay, fail, drop, garbage or truncate");
  // A key left out keeps the default from Fault, since each field is its own fallback; a value of
  // the wrong type throws and is rethrown as invalid_argument.
  try {
    f.path = j.value("path", f.path);
    f.count = j.value("count", f.count);
    f.delayMs = j.value("delayMs", f.delayMs);
    f.httpCode = j.value("httpCode", f.httpCode);
    f.errorCode = j.value("errorCode", f.errorCode);
    f.errorName = j.value("errorName", f.errorName);
    f.message = j.value("message", f.message);
    f.body = j.value("body", f.body);
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(std::string("bad fault field: ") + e.what());
  }
  // Zero is refused because Take reads it as used up and would erase the fault without applying
  // it.
  if (f.count == 0 || f.count < -1) throw std::invalid_argument("count must be positive or -1");
  if (f.delayMs < 0 || f.delayMs > 60000) throw std::invalid_argument("delayMs must be 0 to 60000");
  if (f.httpCode < 100 || f.httpCode > 599) throw std::invalid_argument("httpCode must be 100 to 599");
  return f;
}

void FaultInjector::Add(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void FaultInjector::Clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

// Matching, counting down and erasing happen under one lock, so concurrent calls cannot both use
// up a fault's last count.
std::vector<Fault> FaultInjector::Take(const std::string& path) {
  std::lock_guard lock(mutex_);
  std::vector<Fault> out;
  bool other = false;
  for (auto& f : faults_) {
    if (f.count == 0 || (f.path != "*" && f.path != path)) continue;
    // Faults are tried in the order added. With two Fail faults of count 1, the first call takes
    // the first; the second is skipped uncounted and serves the next call. Delays still match
    // after that.
    if (f.kind != Fault::Kind::Delay) {
      if (other) continue;
      other = true;
    }
    out.push_back(f);
    // Only positive counts drop, so -1 stays until Clear.
    if (f.count > 0) --f.count;
  }
  std::erase_if(faults_, [](const Fault& f) { return f.count == 0; });
  return out;
}

}  // namespace devserver
