// AesAssetBundleProvider: the content system's provider of encrypted bundles; each load is an
// AesAssetBundleResource. Catalog locations name it "AesAssetBundleProvider".
#pragma once

#include <any>
#include <typeindex>

#include "platform/content/ResourceManager.h"

class AesAssetBundleProvider : public content::ResourceProviderBase {
 public:
  // Unloads the bundle of a released location; warns when the load had failed (no asset).
  // Throws std::invalid_argument naming "location" when location is null.
  void Release(const content::ResourceLocation* location, const std::any& asset) override;
  // The bundle-resource type, whatever the location.
  std::type_index GetDefaultType(const content::ResourceLocation& location) const override;
  // Starts a new AesAssetBundleResource for the handle.
  void Provide(content::ProvideHandle provideHandle) override;
};
