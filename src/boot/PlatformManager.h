// PlatformManager: which store the build is for, its display name, content folder and store link.
//
//   using namespace Corvana::Framework::Core::Platform;
//   Application::OpenURL(PlatformManager::Instance()->GetPlatformStoreLink().value_or(""));
//
// TargetPlatform starts from the setting "targetPlatform" (a PlatformType member name or number;
// AppStore when it is not set) and may then be set on the component like any scene field. The
// static storeName / nowLink pair is an override the game assembly may assign: it is in force
// when storeName is neither absent, nor empty, nor exactly "Android".
#pragma once

#include <optional>
#include <string>

#include "boot/ComponentSingleton.h"
#include "boot/PlatformType.h"

namespace Corvana::Framework::Core::Platform {

class PlatformManager : public Solvane::ComponentSingleton<PlatformManager> {
 public:
  // Reads the "targetPlatform" setting; an unknown value is logged as an error and AppStore kept.
  PlatformManager();

  PlatformType TargetPlatform = PlatformType::AppStore;

  // Assigned by the game assembly only; nothing here reads nowPlatform.
  inline static std::optional<std::string> nowPlatform;
  inline static std::optional<std::string> storeName;
  inline static std::optional<std::string> nowLink;

  PlatformType GetTargetPlatform() const { return TargetPlatform; }
  // storeName when the override is in force, else "App Store", "Google Play", "Amazon App Store"
  // or "" for a value outside the enumeration.
  std::string GetPlatformName() const;
  // "iOS", "Android", "Amazon"; "Android" for a value outside the enumeration. No override.
  std::string GetContentPlatformName() const;
  // nowLink (possibly none) when the override is in force, else the store's HTTPS page of the
  // application, or "" for a value outside the enumeration.
  std::optional<std::string> GetPlatformStoreLink() const;

  static void LoadDefinitions() {}

 private:
  static bool OverrideInForce();
};

}  // namespace Corvana::Framework::Core::Platform
