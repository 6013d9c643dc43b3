// AesProviderInitializer.
#include "resources/AesProviderInitializer.h"

#include <exception>
#include <memory>

#include <fmt/format.h>

#include "platform/content/ContentSystem.h"
#include "platform/engine/Debug.h"
#include "resources/AesAssetBundleProvider.h"

// Two entry points share one process-wide flag: EnsureInitialized only sets it, while
// RegisterProvider adds an AesAssetBundleProvider to the content system's list and then sets it.
// Once it is set, both merely log, so RegisterProvider has an effect only when it runs before
// EnsureInitialized.
bool AesProviderInitializer::isInitialized = false;

void AesProviderInitializer::EnsureInitialized() {
  if (isInitialized) {
    engine::Debug::Log("[AesProviderInitializer] 已经初始化了");
    return;
  }
  isInitialized = true;
}

void AesProviderInitializer::RegisterProvider() {
  if (isInitialized) {
    engine::Debug::Log("[AesProviderInitializer] 已经初始化了");
    return;
  }
  try {
    // Without a resource manager there is no provider list to extend, so this blocks until
    // initialisation ends, then asks again, because a finished wait does not prove success. The
    // early return leaves the flag false, so a later call can try again.
    if (!content::ContentSystem::ResourceManagerOrNull()) {
      engine::Debug::Log(
          "[AesProviderInitializer] ResourceManager is not ready, forcing content system initialisation");
      auto init = content::ContentSystem::InitializeAsync();
      init.WaitForCompletion();
      content::ContentSystem::Release(init);
      if (!content::ContentSystem::ResourceManagerOrNull()) {
        engine::Debug::LogError("[AesProviderInitializer] Content system initialisation failed");
        return;
      }
    }
    content::ResourceManager& rm = content::ContentSystem::GetResourceManager();
    engine::Debug::Log(
        fmt::format("[AesProviderInitializer] Registered resource providers: {}", rm.ResourceProviders.size()));
    bool present = false;
    // The cast also matches derived classes. With three providers and no match, the logs show 3,
    // then 4.
    for (const auto& p : rm.ResourceProviders)
      if (dynamic_cast<AesAssetBundleProvider*>(p.get())) present = true;
    if (present) {
      engine::Debug::Log("[AesProviderInitializer] AesAssetBundleProvider already registered");
    } else {
      rm.ResourceProviders.push_back(std::make_shared<AesAssetBundleProvider>());
      engine::Debug::Log(
          fmt::format("[AesProviderInitializer] AesAssetBundleProvider successfully registered. Total providers: {}",
                      rm.ResourceProviders.size()));
    }
    // Reached whether the provider was added or found; an exception skips it, keeping a retry
    // possible.
    isInitialized = true;
    engine::Debug::Log("[AesProviderInitializer] Initialization complete");
  } catch (const std::exception& e) {
    engine::Debug::LogError(std::string("[AesProviderInitializer] Failed to register AesAssetBundleProvider: ") +
                            e.what());
    engine::Debug::LogError("[AesProviderInitializer] Stack trace: " + engine::CaptureStackTrace());
  }
}
