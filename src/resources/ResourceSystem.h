// ResourceSystem: the launcher's resource system, one component in the boot scene.
//
// It prepares the local content catalog, initialises the content system, checks for and applies
// remote catalog updates, has the first-package content downloaded and records the content
// version. The loading screen drives it:
//   rs->SetUpdateInfo([rs] {
//     rs->SetCallBack(onNeedUpdate, onCompleteDownload, onNoUpdate, onProgress, onDownloadFailed);
//     rs->Init();                       // starts InitSystem on the component
//   });
// Every road of the start-up routine ends in one of the callbacks. After a failed download the
// screen calls SwitchBackToBakedCatalog and, when that reports false, SwitchBackToCatalogInResources.
//
// Sections of the implementation:
//   ResourceSystem.cpp          frame: constants, lifecycle, WriteAASLog, SetCallBack, Init
//   ResourceSystemCatalog.cpp   local catalog versions, backups and restores
//   ResourceSystemStartup.cpp   start-up routine and built-in bundle list
//   ResourceSystemNetwork.cpp   network step: version gate, remote configuration, catalog check
//   ResourceSystemLocation.cpp  internal-identifier transform and remote catalog location
//   ResourceSystemUpdate.cpp    remote resource root and remote catalog update check
//   ResourceSystemDownload.cpp  first-package download and remote content version
//   CatalogFiles.cpp            whole-file writes and copies, hash paths, name patterns
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/content/ContentSystem.h"
#include "platform/engine/Component.h"
#include "platform/engine/Routine.h"
#include "resources/AADownloadState.h"
#include "resources/IResourceSystem.h"

class ResourceSystem : public engine::Component, public IResourceSystem {
 public:
  static constexpr const char* PlayerVersionOverride = "Zentra21";
  static constexpr const char* PlayerVersionFileName = "OverridePlayerVersion.txt";
  static constexpr const char* BuiltinBundlesDirectory = "BuiltinBundles";
  static constexpr const char* BuiltinBundlesJson = "AssetBundleNames.json";
  static constexpr const char* Project_Catalog_ResVersion = "Project_Catalog_ResVersion";
  static constexpr const char* Project_Catalog_ResVersionFileName = "res_version.txt";
  // Largest body of the content version file accepted (it holds one number).
  static constexpr uint64_t kMaxResVersionBytes = 4096;
  static constexpr const char* AAS_BaseResLabel = "BaseResLabel";
  static constexpr const char* AAS_Group_DLC = "DLC_";
  // Name of the setting that holds the content-delivery base URL (scheme and host, no "/" at the end).
  static constexpr const char* CDNUrlSetting = "cdnUrl";
  // Name under which the content system expands ResourceInfo::BaseUrl in remote addresses.
  static constexpr const char* BaseUrlStaticText = "ResourceInfo.BaseUrl";

  ResourceSystem();

  // Always the empty text.
  std::string WWWProtoHead() const { return {}; }

  // Stores the five callbacks; an absent one keeps the earlier callback, except the no-update
  // callback, which is always replaced.
  void SetCallBack(NeedUpdateCallback OnCheckCompleteNeedUpdate, Callback OnCompleteDownload,
                   Callback OnCheckCompleteNoUpdate, ProgressCallback OnUpdate, Callback OnDownloadFailed) override;
  // Starts InitSystem on this component and returns at once.
  void Init() override;
  // Launches DownloadAssets on this component.
  void DownloadAsset() override;
  // Sets ResourceInfo::BaseUrl from the backend's "get_content_url" (signed in, not a first
  // open) or the default root, then calls finish exactly once.
  void SetUpdateInfo(Callback finish) override;

  // The remote folder of the main content catalog, ending in "/", or the empty text.
  static std::string GetRemoteLocation();

  // Restores the backup catalog over the local one, only when both backup files exist; the
  // callback receives whether the backup was complete and (with loadContentCatalog) loaded.
  void SwitchBackToBakedCatalog(std::function<void(bool)> callback, bool loadContentCatalog);
  // Restores the shipped catalog, reloads it and calls back whatever the outcome.
  void SwitchBackToCatalogInResources(std::function<void()> callback);

  // Fields, in declaration order (scene state of the component).
  std::string _defaultRemoteLoadPath;
  std::string _catalogNameInResources = "catalog_Zentra21_json";
  std::string _catalogName = "catalog_Zentra21.json";
  std::string _bakCatalogName = "catalog_Zentra21_Bak.json";
  std::vector<std::string> _updateKeys;
  std::string _catalogPath;
  int64_t totalDownloadSize = 0;
  ProgressCallback OnUpdate;
  NeedUpdateCallback OnCheckCompleteUpdate;
  Callback OnCheckCompleteNoUpdate;
  Callback OnCompleteDownload;
  Callback OnDownloadFailed;
  content::OperationHandle downloadHandle;
  std::vector<std::string> _bundleCacheList;

 protected:
  void Awake() override;
  void Start() override;

 private:
  friend struct ResourceSystemTestAccess;

  static constexpr const char* Project_Catalog_State = "Project_Catalog_State";
  static constexpr const char* Project_Catalog_Version = "Project_Catalog_AppVersion";
  static constexpr const char* AAS_LastAppVersion = "AAS_LastAppVersion";
  static constexpr const char* downLoadedKey = "package_down_loaded_key";
  // The content-delivery base URL, from the setting CDNUrlSetting ("" when it is not set).
  static std::string CDNUrl();

  // The one log writer of the resource system: 0 info, 1 warning, 2 error, other: not logged.
  static void WriteAASLog(const std::string& message, int logType);

  // Local catalog versions, backups and restores.
  bool TryDeCompressCatalogInResources();
  void ChangeCatalogState(AADownloadState state);
  void ClearCachedCatalog();
  // Copies catalog and hash over the backup; a copy that fails removes both backup files.
  void BakCurrentCatalogFile();

  // Start-up.
  engine::Routine InitSystem();
  // Removes what durable writes killed before their rename left in the content data folder and
  // the encrypted bundle cache (first thing of every start).
  void RemoveInterruptedWrites();
  void OnInitAA(content::Handle<content::IResourceLocator> handle);
  engine::Routine SetupBuiltinAssetBundles(std::function<void()> callback);
  void OnBuiltinBundlesReady();

  // Transform.
  std::string InternalIdTransformFunc(const content::ResourceLocation& location);

  // Remote catalog update check.
  void CheckCatalogUpdate();
  void OnCheckCatalogUpdate(content::Handle<std::vector<std::string>> handle);
  void OnUpdateCatalogs(content::Handle<std::vector<std::shared_ptr<content::IResourceLocator>>> updateHandle);

  // First-package download and content version.
  engine::Routine CheckFirstPackageResources();
  engine::Routine DownloadAssets();
  void OnDownloadComplete(content::OperationHandle handle);
  engine::Routine DownloadFirstPackageResourcesAfterContent();
  std::vector<std::string> DownLoadedLabels() const;
  std::string GetRemoteResVersionFileUrl() const;
  engine::Routine UpdateResVersion(std::function<void(bool)> callback);

  // Creates a folder; a failure is logged and the caller goes on.
  static void CreateFolder(const std::string& path);
  // Writes the shipped catalog and hash (each whole); false, with an error line, when one fails.
  static bool WriteShipped(const std::string& F, const std::string& catalog, const std::string& H,
                           const std::string& hash);
  // Paths of the local catalog (F), its hash (H), the backup (B) and its hash (BH).
  std::string LocalCatalogPath() const;
  std::string BakCatalogPath() const;
  // The package's catalog version word and whether it came from the override text.
  static std::pair<std::string, bool> PackageCatalogVersion();
  // The local catalog's version word: _catalogName less its ending, with "catalog_" removed.
  std::string LocalCatalogVersion() const;
};
