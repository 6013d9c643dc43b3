// Resource locations, the request options of bundle locations, and resource locators.
//
// A location says where one resource comes from: its keys (address, labels), its internal
// identifier (a path, an address, or an asset name inside a bundle), the provider that loads it,
// the locations it depends on (bundles) and, for bundles, the request options.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace content {

class ResourceManager;
class ResourceLocation;
struct ContentReflection;

// Data a location may carry; bundle locations carry AssetBundleRequestOptions.
class ResourceLocationData {
 public:
  virtual ~ResourceLocationData() = default;
};

// Request options of a bundle location (from the catalog).
class AssetBundleRequestOptions : public ResourceLocationData {
 public:
  std::string Hash;        // version hash text; empty for none
  uint32_t Crc = 0;        // CRC-32 of the plain bundle; 0: no check
  int Timeout = 0;         // seconds without progress before a download is aborted; 0: none
  int RedirectLimit = -1;  // > 0: the request's redirect limit
  int RetryCount = 0;      // download retries
  std::string BundleName;  // the bundle's name (the engine cache key)
  int64_t BundleSize = 0;  // bytes a download fetches
  int AssetLoadMode = 0;   // 0: requested assets only, 1: all packed assets
  bool UseWebRequestForLocalBundles = false;
  bool ClearOtherCachedVersionsWhenLoaded = false;

  // Bytes that loading this location would download: 0 for a path that needs no web request
  // or a version already in the engine's bundle cache, else BundleSize.
  virtual int64_t ComputeSize(const ResourceLocation& location, ResourceManager* resourceManager) const;
};

class ResourceLocation {
 public:
  ResourceLocation(std::string name, std::string internalId, std::string providerId, std::type_index resourceType,
                   std::vector<std::shared_ptr<ResourceLocation>> dependencies = {},
                   std::shared_ptr<ResourceLocationData> data = nullptr, std::string primaryKey = {});

  const std::string& InternalId() const { return m_InternalId; }
  const std::string& ProviderId() const { return m_ProviderId; }
  const std::string& PrimaryKey() const { return m_PrimaryKey; }
  std::type_index ResourceType() const { return m_ResourceType; }
  const std::vector<std::shared_ptr<ResourceLocation>>& Dependencies() const { return m_Dependencies; }
  bool HasDependencies() const { return !m_Dependencies.empty(); }
  const std::shared_ptr<ResourceLocationData>& Data() const { return m_Data; }
  // The bundle options when Data() is one, else null.
  const AssetBundleRequestOptions* BundleOptions() const {
    return dynamic_cast<const AssetBundleRequestOptions*>(m_Data.get());
  }
  // Identity of the loaded resource: provider and internal identifier.
  std::string CacheKey() const { return m_ProviderId + "|" + m_InternalId; }
  // The text form: the internal identifier.
  std::string ToString() const { return m_InternalId; }

 private:
  friend struct ContentReflection;
  std::string m_Name;
  std::string m_InternalId;
  std::string m_ProviderId;
  std::vector<std::shared_ptr<ResourceLocation>> m_Dependencies;
  std::shared_ptr<ResourceLocationData> m_Data;
  std::string m_PrimaryKey;
  std::type_index m_ResourceType;
};

using LocationList = std::vector<std::shared_ptr<ResourceLocation>>;

// Answers keys with locations.
class IResourceLocator {
 public:
  virtual ~IResourceLocator() = default;
  virtual const std::string& LocatorId() const = 0;
  // Every key, in catalog order.
  virtual const std::vector<std::string>& Keys() const = 0;
  // The locations of key (of the given type, when given); empty when none.
  virtual LocationList Locate(const std::string& key, std::optional<std::type_index> type = std::nullopt) const = 0;
  // Every location, in catalog order.
  virtual const LocationList& AllLocations() const = 0;
};

// A locator over a key table (what a loaded catalog becomes).
class ResourceLocationMap final : public IResourceLocator {
 public:
  explicit ResourceLocationMap(std::string id) : id_(std::move(id)) {}
  void Add(const std::string& key, std::shared_ptr<ResourceLocation> location);
  void AddLocation(std::shared_ptr<ResourceLocation> location) { all_.push_back(std::move(location)); }

  const std::string& LocatorId() const override { return id_; }
  const std::vector<std::string>& Keys() const override { return keys_; }
  LocationList Locate(const std::string& key, std::optional<std::type_index> type) const override;
  const LocationList& AllLocations() const override { return all_; }

 private:
  std::string id_;
  std::vector<std::string> keys_;
  std::unordered_map<std::string, LocationList> map_;
  LocationList all_;
};

}  // namespace content
