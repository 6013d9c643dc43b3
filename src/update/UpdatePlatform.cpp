// Platform facts of the version gate.
#include "update/UpdatePlatform.h"

namespace update::platform {

// Until the platform information singleton is available the build counts as an App Store build
// without a store link.
std::string TargetPlatformName() { return "AppStore"; }
std::optional<std::string> PlatformStoreLink() { return std::nullopt; }

}  // namespace update::platform
