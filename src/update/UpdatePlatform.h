// The two facts of the platform information that the version gate reads.
#pragma once

#include <optional>
#include <string>

namespace update::platform {

// Member name of the build's target store platform ("GooglePlay").
std::string TargetPlatformName();
// Address of the application's page in that store; none when the override names no link.
std::optional<std::string> PlatformStoreLink();

}  // namespace update::platform
