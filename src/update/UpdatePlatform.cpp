// Platform facts of the version gate, from the platform information singleton.
#include "update/UpdatePlatform.h"

#include "boot/PlatformManager.h"

namespace update::platform {

using Corvana::Framework::Core::Platform::PlatformManager;

std::string TargetPlatformName() { return NameOf(PlatformManager::Instance()->TargetPlatform); }
std::optional<std::string> PlatformStoreLink() { return PlatformManager::Instance()->GetPlatformStoreLink(); }

}  // namespace update::platform
