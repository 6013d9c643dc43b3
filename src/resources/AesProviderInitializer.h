// AesProviderInitializer: the once-per-process initialisation mark of the encrypted-bundle
// provider, and a routine that registers the provider with the content system.
#pragma once

class AesProviderInitializer {
 public:
  // Marks the initialisation as done; a second call only logs that it has been done.
  static void EnsureInitialized();
  // Adds an AesAssetBundleProvider to the content system's providers unless one is there,
  // initialising the content system first when it has no resource manager. Not called by
  // EnsureInitialized: the catalog names the provider, and the content system creates it.
  static void RegisterProvider();

  static bool isInitialized;
};
