// AesAssetBundleProvider and its registration under its identifier.
#include "resources/AesAssetBundleProvider.h"

#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/engine/Debug.h"
#include "resources/AesAssetBundleResource.h"

void AesAssetBundleProvider::Release(const content::ResourceLocation* location, const std::any& asset) {
  if (!location) throw std::invalid_argument("argument 'location' is null");
  const auto* bundle = std::any_cast<std::shared_ptr<content::IAssetBundleResource>>(&asset);
  bool absent = !asset.has_value() || (bundle && !*bundle);
  if (absent) {
    engine::Debug::LogWarning(fmt::format(
        "Releasing null asset bundle from location {}.  This is an indication that the bundle failed to load.",
        location->ToString()));
    return;
  }
  if (!bundle) return;
  if (auto aes = std::dynamic_pointer_cast<AesAssetBundleResource>(*bundle)) aes->Unload();
}

std::type_index AesAssetBundleProvider::GetDefaultType(const content::ResourceLocation&) const {
  return typeid(content::IAssetBundleResource);
}

void AesAssetBundleProvider::Provide(content::ProvideHandle provideHandle) {
  std::make_shared<AesAssetBundleResource>()->Start(provideHandle);
}

namespace {
// Catalogs name the provider by its identifier; the content system creates it from here.
const bool kRegistered = [] {
  content::ProviderFactory::Register("AesAssetBundleProvider",
                                     [] { return std::make_shared<AesAssetBundleProvider>(); });
  return true;
}();
}  // namespace
