// Names of PlatformType members.
#include "boot/PlatformType.h"

namespace Corvana::Framework::Core::Platform {

std::string NameOf(PlatformType type) {
  switch (type) {
    case PlatformType::AppStore: return "AppStore";
    case PlatformType::GooglePlay: return "GooglePlay";
    case PlatformType::Amazon: return "Amazon";
  }
  return std::to_string(static_cast<int32_t>(type));
}

std::optional<PlatformType> ParsePlatformType(std::string_view text) {
  for (PlatformType t : {PlatformType::AppStore, PlatformType::GooglePlay, PlatformType::Amazon})
    if (text == NameOf(t) || text == std::to_string(static_cast<int32_t>(t))) return t;
  return std::nullopt;
}

}  // namespace Corvana::Framework::Core::Platform
