// The content system: catalogs of locations, initialisation, catalog updates, downloads, asset
// loads by address and their release. One instance per process, behind static calls.
//
// Start-up:
//   auto init = content::ContentSystem::InitializeAsync();   // reads <runtime>/settings.json
//   init.Completed([](auto h) { content::ContentSystem::Release(h); });
// Loading an item synchronously:
//   auto h = content::ContentSystem::LoadAssetAsync("GameDataFile");
//   std::shared_ptr<engine::TextAsset> item = h.WaitForCompletion();
//   ...
//   content::ContentSystem::Release(item);
//
// Files: the content data folder (<persistent data>/content_data) holds the catalogs that
// catalog updates download, each as "<name>.json" and "<name>.hash", written durably
// (engine::WriteFileDurably: temporary file, fsync, rename, fsync of the folder).
// docs/content-format.md describes the catalog and settings formats.
//
// Remote addresses in catalogs may hold {Name} placeholders; they are expanded when the catalog
// is loaded, from the static texts registered under those names (RegisterStaticText).
//
// Remote catalogs and hashes are fetched with the web request's default stall limit and a body
// cap (kMaxCatalogBytes, kMaxHashBytes); the resource manager's WebRequestOverride hook sees
// those requests too. WaitForCompletion on any operation drives the transfers it waits on, also
// inside a web request's completion handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/content/Location.h"
#include "platform/content/Operation.h"
#include "platform/content/ResourceManager.h"
#include "platform/engine/Resources.h"

namespace content {

struct ContentReflection;
class ContentSystemImpl;

enum class MergeMode { None = 0, UseFirst = 1, Union = 2, Intersection = 3 };

// One loaded catalog: its locator, the hash it was loaded with and where its remote copy lies.
class ResourceLocatorInfo {
 public:
  ResourceLocatorInfo(std::shared_ptr<IResourceLocator> locator, std::string localHash,
                      std::shared_ptr<ResourceLocation> catalogLocation, std::shared_ptr<ResourceLocation> hashLocation)
      : Locator(std::move(locator)),
        LocalHash(std::move(localHash)),
        CatalogLocation(std::move(catalogLocation)),
        m_HashLocation(std::move(hashLocation)) {}

  std::shared_ptr<IResourceLocator> Locator;
  std::string LocalHash;
  // The remote catalog file (null for a catalog without a remote copy).
  std::shared_ptr<ResourceLocation> CatalogLocation;
  bool ContentUpdateAvailable = false;
  // The remote hash file of the catalog (null without a remote copy).
  const std::shared_ptr<ResourceLocation>& HashLocation() const { return m_HashLocation; }

 private:
  friend struct ContentReflection;
  friend class ContentSystemImpl;
  std::shared_ptr<ResourceLocation> m_HashLocation;
};

class ContentSystem {
 public:
  // Identifier of the main content catalog, and the name of its remote hash location.
  static constexpr const char* kMainCatalogId = "MainContentCatalog";
  static constexpr const char* kMainCatalogRemoteHashName = "MainContentCatalogRemoteHash";
  static constexpr const char* kContentDataFolderName = "content_data";
  static constexpr const char* kSettingsFileName = "settings.json";
  // Largest catalog read (a file, or a remote body), and largest body accepted for a remote hash
  // file; a longer one fails the load, check or update with an error that says so. 16 MiB holds
  // some 50 000 locations as the content build writes them; reading one takes a small multiple
  // of its size (bench/catalog_load measures it).
  static constexpr uint64_t kMaxCatalogBytes = uint64_t{16} << 20;
  static constexpr uint64_t kMaxHashBytes = 4096;

  // The content system's folder inside the package (built content, built-in bundles).
  static std::string RuntimePath();
  // <persistent data>/content_data.
  static std::string ContentDataPath();

  // The resource manager; null before the first call that creates the system.
  static ResourceManager* ResourceManagerOrNull();
  static ResourceManager& GetResourceManager();
  static bool IsInitialized();

  // Reads the settings and loads the catalogs they name (the content data folder's copy when it
  // exists, else the package's). Completes in a later frame, or at once when waited for.
  static Handle<IResourceLocator> InitializeAsync(bool autoReleaseHandle = false);
  // Loads a catalog file (path or http(s) address) and adds its locator, replacing one with the
  // same identifier. A catalog that cannot be read or fails its checks changes nothing.
  static Handle<IResourceLocator> LoadContentCatalogAsync(const std::string& path, bool autoReleaseHandle = false);
  static std::vector<std::shared_ptr<IResourceLocator>> ResourceLocators();
  static std::vector<ResourceLocatorInfo> ResourceLocatorInfos();
  // Removes every locator (the loaded resources stay until released).
  static void ClearResourceLocators();

  // Identifiers of the loaded catalogs whose remote hash differs from the one they were loaded with.
  static Handle<std::vector<std::string>> CheckForCatalogUpdates(bool autoReleaseHandle = true);
  // Downloads the catalogs (all with an update when ids is empty), writes catalog and hash into
  // the content data folder and replaces their locators; all or nothing.
  static Handle<std::vector<std::shared_ptr<IResourceLocator>>> UpdateCatalogs(std::vector<std::string> ids = {},
                                                                               bool autoReleaseHandle = true);

  // Bytes that downloading the bundles of these keys would fetch.
  static Handle<int64_t> GetDownloadSizeAsync(const std::vector<std::string>& keys);
  // Loads the bundles of the locations of keys, merged by mode (keys that name nothing are
  // skipped; none matching at all fails). The bundles stay loaded until the handle is released.
  static OperationHandle DownloadDependenciesAsync(const std::vector<std::string>& keys, MergeMode mode,
                                                   bool autoReleaseHandle = false);

  // Loads the asset at an address (key) out of its bundle.
  static Handle<engine::TextAsset> LoadAssetAsync(const std::string& key);
  // Drops one reference of an operation.
  static void Release(const OperationHandle& handle);
  // Drops the reference of the load that produced this asset.
  static void Release(const std::shared_ptr<engine::TextAsset>& asset);

  // Removes from the engine's bundle cache every version that no loaded catalog (or none of the
  // given catalogs) references.
  static Handle<bool> CleanBundleCache(std::optional<std::vector<std::string>> catalogIds = std::nullopt);

  static void SetInternalIdTransform(std::function<std::string(const ResourceLocation&)> transform);
  static const std::function<std::string(const ResourceLocation&)>& InternalIdTransformFunc();

  // Registers a named static text for {Name} placeholders.
  static void RegisterStaticText(const std::string& name, std::function<std::string()> getter);
  static std::string ExpandPlaceholders(const std::string& text);

  // Drops the whole system (shutdown, tests): locators, loads, providers, queue. Catalog loads,
  // checks and updates still running are cancelled: their transfers stop, nothing they fetch is
  // written or loaded, and their completion handlers are never called (WaitForCompletion on
  // one returns false).
  static void Shutdown();

  // Internal: asset loads by the object they produced, for Release(asset).
  static void RememberAsset(engine::TextAsset* asset, const std::shared_ptr<Operation>& op);
  static void ForgetAsset(engine::TextAsset* asset, const Operation* op);

 private:
  friend struct ContentReflection;
  static ContentSystemImpl& Impl();
  static ContentSystemImpl* m_Instance;
};

// The instance behind ContentSystem.
class ContentSystemImpl {
 public:
  ContentSystemImpl();
  ~ContentSystemImpl();
  ResourceManager& Rm() { return *m_ResourceManager; }
  // Operations that work on this instance while they run (catalog loads, checks, updates), with
  // how to cancel each; Shutdown cancels the ones still running before the instance goes.
  void TrackRunning(const std::shared_ptr<Operation>& op, std::function<void()> cancel);
  void CancelRunning();

 private:
  friend class ContentSystem;
  friend struct ContentReflection;
  friend class CatalogLoadOperation;
  friend class CatalogUpdateOperation;
  void AddLocator(ResourceLocatorInfo info);
  std::unique_ptr<ResourceManager> m_ResourceManager;
  std::vector<ResourceLocatorInfo> m_ResourceLocators;
  bool m_Initialized = false;
  std::vector<std::pair<std::string, std::function<std::string()>>> m_StaticTexts;
  std::vector<std::pair<engine::TextAsset*, std::weak_ptr<Operation>>> m_AssetLoads;
  std::vector<std::pair<std::weak_ptr<Operation>, std::function<void()>>> m_Running;
};

// A catalog read from text: its locator and what else it names. Throws std::runtime_error with
// the source and the problem when the text is not a valid catalog (larger than
// kMaxCatalogBytes, nested deeper than engine::kMaxJsonDepth, not JSON, or failing a check of
// docs/content-format.md). The text is read as a stream of events, not as one document tree, so
// a read takes a small multiple of the text's size (bench/catalog_load).
struct ParsedCatalog {
  std::shared_ptr<ResourceLocationMap> locator;
  std::vector<std::string> providers;
  std::string remoteHash;
  std::string remoteCatalog;
};
ParsedCatalog ParseCatalog(const std::string& text, const std::string& source);

}  // namespace content
