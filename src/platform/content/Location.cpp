// Resource locations and locators.
#include "platform/content/Location.h"

#include <filesystem>

#include "platform/content/ResourceManager.h"
#include "platform/engine/AssetBundle.h"
#include "platform/engine/SafeName.h"

namespace content {

ResourceLocation::ResourceLocation(std::string name, std::string internalId, std::string providerId,
                                   std::type_index resourceType,
                                   std::vector<std::shared_ptr<ResourceLocation>> dependencies,
                                   std::shared_ptr<ResourceLocationData> data, std::string primaryKey)
    : m_Name(std::move(name)),
      m_InternalId(std::move(internalId)),
      m_ProviderId(std::move(providerId)),
      m_Dependencies(std::move(dependencies)),
      m_Data(std::move(data)),
      m_PrimaryKey(std::move(primaryKey)),
      m_ResourceType(resourceType) {
  if (m_PrimaryKey.empty()) m_PrimaryKey = m_Name;
}

int64_t AssetBundleRequestOptions::ComputeSize(const ResourceLocation& location,
                                               ResourceManager* resourceManager) const {
  std::string id = resourceManager ? resourceManager->TransformInternalId(location) : location.InternalId();
  if (!ResourceManagerConfig::ShouldPathUseWebRequest(id)) return 0;
  if (!Hash.empty() && engine::IsSafePathComponent(BundleName) && engine::IsSafePathComponent(Hash)) {
    std::error_code ec;
    if (std::filesystem::exists(
            std::filesystem::path(engine::Caching::currentCacheForWritingPath()) / BundleName / Hash / "__data", ec))
      return 0;
  }
  return BundleSize;
}

void ResourceLocationMap::Add(const std::string& key, std::shared_ptr<ResourceLocation> location) {
  auto [it, added] = map_.try_emplace(key);
  if (added) keys_.push_back(key);
  it->second.push_back(std::move(location));
}

LocationList ResourceLocationMap::Locate(const std::string& key, std::optional<std::type_index> type) const {
  auto it = map_.find(key);
  if (it == map_.end()) return {};
  if (!type) return it->second;
  LocationList out;
  for (const auto& l : it->second)
    if (l->ResourceType() == *type) out.push_back(l);
  return out;
}

}  // namespace content
