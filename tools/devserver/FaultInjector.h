// Faults that the local backend injects into its answers, for tests: delays, errors for the next
// calls of an operation, dropped connections and garbage bodies.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace devserver {

struct Fault {
  enum class Kind { Delay, Fail, Drop, Garbage, Truncate };
  Kind kind = Kind::Fail;
  // Operation path the fault applies to ("/api/time/get", "/blob"), or "*" for every one.
  std::string path = "*";
  // Calls it applies to; -1 means every call until cleared.
  int count = 1;
  int delayMs = 0;       // Delay
  int httpCode = 500;    // Fail, Garbage
  int errorCode = 1999;  // Fail
  std::string errorName = "InjectedFault";
  std::string message = "Injected failure";
  std::string body{};  // Garbage: the answer's body; Truncate: the bytes sent before closing

  // Reads the admin endpoint's JSON form; throws std::invalid_argument on a bad description.
  static Fault FromJson(const nlohmann::json& j);
};

class FaultInjector {
 public:
  void Add(Fault fault);
  void Clear();
  // The faults that apply to this call (each counted down): every matching delay, then at most
  // one other fault.
  std::vector<Fault> Take(const std::string& path);

 private:
  std::mutex mutex_;
  std::vector<Fault> faults_;
};

}  // namespace devserver
