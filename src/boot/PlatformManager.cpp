// Store table and override rules of PlatformManager.
#include "boot/PlatformManager.h"

#include "boot/Consts.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Settings.h"

namespace Corvana::Framework::Core::Platform {

PlatformManager::PlatformManager() {
  auto setting = engine::Settings::Get(Consts::TargetPlatformSetting);
  if (!setting) return;
  if (auto type = ParsePlatformType(*setting)) {
    TargetPlatform = *type;
  } else {
    engine::Debug::LogError(std::string("setting '") + Consts::TargetPlatformSetting + "' is '" + *setting +
                            "', not one of AppStore, GooglePlay, Amazon (or 0, 1, 2); using AppStore");
  }
}

bool PlatformManager::OverrideInForce() { return storeName && !storeName->empty() && *storeName != "Android"; }

std::string PlatformManager::GetPlatformName() const {
  if (OverrideInForce()) return *storeName;
  switch (TargetPlatform) {
    case PlatformType::AppStore: return "App Store";
    case PlatformType::GooglePlay: return "Google Play";
    case PlatformType::Amazon: return "Amazon App Store";
  }
  return "";
}

std::string PlatformManager::GetContentPlatformName() const {
  switch (TargetPlatform) {
    case PlatformType::AppStore: return "iOS";
    case PlatformType::GooglePlay: return "Android";
    case PlatformType::Amazon: return "Amazon";
  }
  return "Android";
}

std::optional<std::string> PlatformManager::GetPlatformStoreLink() const {
  if (OverrideInForce()) return nowLink;
  switch (TargetPlatform) {
    case PlatformType::AppStore:
      return std::string("https://") + Consts::AppStoreHost + "/app/" + Consts::AppStoreAppId;
    case PlatformType::GooglePlay:
      return std::string("https://") + Consts::GooglePlayHost +
             "/store/apps/details?id=" + Consts::AndroidApplicationId;
    case PlatformType::Amazon:
      return std::string("https://") + Consts::AmazonHost + "/gp/product/" + Consts::AmazonProductId;
  }
  return std::string();
}

}  // namespace Corvana::Framework::Core::Platform
