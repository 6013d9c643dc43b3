// Consts: the application's public store identifiers and the names of its settings.
//
// Nothing secret lives here: backend title identifiers, service keys, the payload key and IV
// are settings (engine::Settings, overridable from the environment), and this class only names
// the ones this layer reads.
#pragma once

namespace Corvana::Framework::Core::Platform {

class Consts {
 public:
  // Android application id (Google Play's "id" query value).
  static constexpr const char* AndroidApplicationId = "com.tessaro.brightmere";
  // App Store app id; a placeholder until the release id is assigned.
  static constexpr const char* AppStoreAppId = "idxxx";
  // Amazon Appstore product id (ASIN); a placeholder until the release id is assigned.
  static constexpr const char* AmazonProductId = "xxx";

  // Public web hosts of the stores.
  static constexpr const char* AppStoreHost = "apps.apple.com";
  static constexpr const char* GooglePlayHost = "play.google.com";
  static constexpr const char* AmazonHost = "www.amazon.com";

  // Setting names.
  static constexpr const char* TargetPlatformSetting = "targetPlatform";  // PlatformType name or number
  static constexpr const char* PayloadKeySetting = "payloadKey";          // Base64, 32 bytes
  static constexpr const char* PayloadIvSetting = "payloadIv";            // Base64, 16 bytes

  Consts() = delete;
};

}  // namespace Corvana::Framework::Core::Platform
