// Asset bundles: our bundle file format read with random access from any Stream, and the
// engine's bundle cache folder.
//
// File format (all integers little-endian; see docs/content-format.md):
//   header  "BLBUNDLE" (8 bytes), u32 format version (1), u32 asset count N, u32 table size T
//   table   (T bytes) u16 length + UTF-8 bundle name, then N entries of
//           u16 length + UTF-8 asset name, u64 offset from the start of the file, u64 size
//   data    the asset bytes at their offsets
// Loading reads the header and the table; each asset is read when it is loaded, by seeking the
// stream to its offset. With a CRC other than 0 the whole stream is read once to check its
// CRC-32 first.
//
//   auto bundle = engine::AssetBundle::LoadFromStream(stream, crc);   // null on failure (logged)
//   auto text = bundle->LoadAsset("GameDataFile");
//   bundle->Unload(true);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/AsyncOperation.h"
#include "platform/engine/Resources.h"
#include "platform/engine/Stream.h"

namespace engine {

class AssetBundle;

// Asynchronous load of a bundle from a stream; assetBundle() completes it at once when needed.
class AssetBundleCreateRequest : public AsyncOperation {
 public:
  // The loaded bundle (null when the load failed); loads now if the request has not run yet.
  std::shared_ptr<AssetBundle> assetBundle();
  // Runs the load now when it has not run yet.
  void WaitForCompletion() { Run(); }

 private:
  friend class AssetBundle;
  void Run();
  std::shared_ptr<Stream> stream_;
  uint32_t crc_ = 0;
  std::shared_ptr<AssetBundle> bundle_;
};

// Asynchronous load of assets from a bundle.
class AssetBundleRequest : public AsyncOperation {
 public:
  // The first loaded asset, or null.
  std::shared_ptr<TextAsset> asset() const { return assets_.empty() ? nullptr : assets_.front(); }
  const std::vector<std::shared_ptr<TextAsset>>& allAssets() const { return assets_; }
  // Runs the load now when it has not run yet.
  void WaitForCompletion() { Run(); }

 private:
  friend class AssetBundle;
  void Run();
  std::weak_ptr<AssetBundle> bundle_;
  std::vector<std::string> names_;
  std::vector<std::shared_ptr<TextAsset>> assets_;
};

class AssetBundle : public std::enable_shared_from_this<AssetBundle> {
 public:
  struct Entry {
    std::string name;
    uint64_t offset = 0;
    uint64_t size = 0;
  };

  // Loads the header and table from the stream (which the bundle keeps until unloaded); null and
  // an error log line when the stream is not a bundle, is cut short or fails the CRC check.
  static std::shared_ptr<AssetBundle> LoadFromStream(std::shared_ptr<Stream> stream, uint32_t crc = 0);
  // The same, in the next frame (at once when no engine runs).
  static std::shared_ptr<AssetBundleCreateRequest> LoadFromStreamAsync(std::shared_ptr<Stream> stream,
                                                                       uint32_t crc = 0);
  // Bundles loaded and not yet unloaded.
  static std::vector<std::shared_ptr<AssetBundle>> GetAllLoadedAssetBundles();

  // Writes a bundle file (the content build and tests).
  static std::vector<uint8_t> Build(const std::string& bundleName,
                                    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& assets);
  // CRC-32 of the rest of a stream from its position (as the CRC check computes it over a bundle).
  static uint32_t ComputeCrc(Stream& stream);

  ~AssetBundle();
  const std::string& name() const { return name_; }
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<std::string> GetAllAssetNames() const;
  bool Contains(const std::string& assetName) const;
  // Reads one asset; null (and an error log line) when it is not in the bundle or cannot be read.
  std::shared_ptr<TextAsset> LoadAsset(const std::string& assetName);
  std::shared_ptr<AssetBundleRequest> LoadAssetAsync(const std::string& assetName);
  std::shared_ptr<AssetBundleRequest> LoadAllAssetsAsync();
  // Releases the stream; with unloadAllLoadedObjects the assets loaded from the bundle are
  // emptied as well (their bytes are gone).
  void Unload(bool unloadAllLoadedObjects);
  bool isUnloaded() const { return unloaded_; }

 private:
  AssetBundle() = default;
  std::string name_;
  std::vector<Entry> entries_;
  std::shared_ptr<Stream> stream_;
  std::vector<std::weak_ptr<TextAsset>> loaded_;
  bool unloaded_ = false;
};

// The engine's cache of downloaded bundles: <persistent data>/BundleCache/<bundle name>/<hash>/__data.
class Caching {
 public:
  // The folder of the cache that downloads are written to.
  static std::string currentCacheForWritingPath();
  // Removes the cached copy of one version; false when there was none. Names are checked
  // (std::invalid_argument for a name that cannot be a path component).
  static bool ClearCachedVersion(const std::string& bundleName, const std::string& hash);
  // Removes every cached version of bundleName except hash; false when nothing was removed.
  static bool ClearOtherCachedVersions(const std::string& bundleName, const std::string& hash);
  // Removes every cached version of bundleName.
  static bool ClearAllCachedVersions(const std::string& bundleName);
  // The hashes cached for a bundle name.
  static std::vector<std::string> GetCachedVersions(const std::string& bundleName);
  // Empties the whole cache.
  static bool ClearCache();
};

}  // namespace engine
