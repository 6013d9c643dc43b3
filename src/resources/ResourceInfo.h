// The remote resource root in force while the application runs.
#pragma once

#include <optional>
#include <string>

class ResourceInfo {
 public:
  // Absent at start; set once per start by ResourceSystem::SetUpdateInfo.
  static std::optional<std::string> BaseUrl;
};
