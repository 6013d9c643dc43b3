// AesAssetBundleResource: one load of one encrypted asset bundle.
//
// Decides where the bytes come from (a local file, the encrypted cache "<persistent data>/aa",
// or a download through the content system's web request queue), reads them through
// SeekableAesStream, keeps every downloaded bundle whose bytes hash to its catalog hash and that
// loads and passes its check in the encrypted cache (as downloaded, still encrypted, named by the
// bundle's hash, written durably, the disk waits on the background writer),
// retries failed downloads, aborts stalled downloads (time-out watch), and reports progress,
// download status and completion through the provide handle. Created and started by
// AesAssetBundleProvider; unloaded when the content system releases the bundle.
//
// Roads:
//   local file            BeginOperation(Local) -> LoadLocalAssetBundle -> LocalRequestOperationCompleted
//   remote, cached        GetLoadInfo gives Local for the cache file; read like a local file; a
//                         cache file that does not hash to its name or does not load is removed
//                         and the road begun again (once)
//   remote, not cached    BeginOperation(Web) -> queue -> BeginWebRequestOperation -> WebRequestOperationCompleted;
//                         the first GetAssetBundle builds the bundle and, when it loaded, saves the cache file
//   no request options    BeginOperation(None): the invalid-path failure at once
//
// A synchronous wait (WaitForCompletionHandler, from the content system's WaitForCompletion)
// drives each request of the load itself, retries included, from wherever it is called (a web
// request's completion handler too), and runs the time-out watch on the real time it blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/content/ResourceManager.h"
#include "platform/engine/AssetBundle.h"
#include "platform/engine/DurableFile.h"
#include "platform/engine/Stream.h"
#include "platform/engine/WebRequest.h"

enum class BundleSource { None = 0, Local = 1, Cache = 2, Download = 4 };

class AesAssetBundleResource final : public content::IAssetBundleResource,
                                     public content::IUpdateReceiver,
                                     public std::enable_shared_from_this<AesAssetBundleResource> {
 public:
  enum class LoadType { None = 0, Local = 1, Web = 2 };

  // Milliseconds slept per check while a caller waits synchronously for a web request.
  static constexpr int k_WaitForWebRequestMainThreadSleep = 1;

  // Starts the load of the handle's location.
  void Start(content::ProvideHandle provideHandle);
  // The loaded bundle, or null; builds it from a completed download on first use.
  std::shared_ptr<engine::AssetBundle> GetAssetBundle() override;
  // The time-out watch of a running download (once per frame while registered).
  void Update(float unscaledDeltaTime) override;
  // Unloads the bundle with its loaded objects and drops the download buffer.
  void Unload();
  // The preload of all assets (asset load mode 1), started once; null otherwise.
  std::shared_ptr<engine::AssetBundleRequest> GetAssetPreloadRequest() override;

  // "<persistent data>/aa".
  static std::string GetEncryptedCachePath();
  // The cache file of a bundle: the cache folder joined with the options' hash; the empty text
  // for options without a hash (such bundles are not cached). Throws std::invalid_argument for a
  // hash that cannot be a file name.
  static std::string GetEncryptedAssetLocalPath(const std::string& internalId,
                                                const content::AssetBundleRequestOptions* options);
  // The load type and path for the handle's location and resource manager.
  static std::pair<LoadType, std::string> GetLoadInfo(const content::ProvideHandle& handle);

  // State, for the provider and tests.
  BundleSource source() const { return m_Source; }
  int retries() const { return m_Retries; }
  bool completed() const { return m_Completed; }
  const std::string& transformedInternalId() const { return m_TransformedInternalId; }
  int64_t BytesToDownload();
  // Why the bundle is absent (it did not decrypt or pass its check, its bytes are not the ones
  // its hash promises); empty while it is present or nothing is known.
  std::string LoadFailure() const override { return m_AssetBundle ? std::string() : m_LoadFailure; }

 private:
  static std::pair<LoadType, std::string> GetLoadInfo(const content::ResourceLocation* location,
                                                      content::ResourceManager* resourceManager);
  void BeginOperation();
  void LoadLocalAssetBundle(const std::string& path, uint32_t crc, bool useWebRequest);
  std::shared_ptr<engine::WebRequest> CreateWebRequest(const std::string& url);
  void BeginWebRequestOperation(std::shared_ptr<engine::WebRequestAsyncOperation> asyncOp);
  void WebRequestOperationCompleted(std::shared_ptr<engine::WebRequestAsyncOperation> op);
  void LocalRequestOperationCompleted(engine::AsyncOperation& op);
  void CompleteBundleLoad(std::shared_ptr<engine::AssetBundle> bundle);
  // Removes the cache file in use (what: why, for the warning) and begins the load again, once
  // per load; false when that was done already.
  bool RetryWithoutCacheFile(const char* what);
  // The options' bundle name, else the location's primary key.
  std::string BundleName() const;
  // Completes the load with the invalid-path failure; a failed request's result is added as its cause.
  void FailInvalidPath(std::shared_ptr<content::WebRequestResultInfo> cause = nullptr);
  // Blocks until the request is done, in 1 ms sleeps; with watch, runs its time-out watch meanwhile.
  static void WaitForWebRequest(engine::WebRequest& request, AesAssetBundleResource* watch);
  void ClearCached(bool otherVersions);
  void saveDownloadBundle(engine::Stream& stream, const std::string& path);
  static void CopyStream(engine::Stream& input, const engine::DurableSink& output);
  void AddCallbackInvokeIfDone(const std::shared_ptr<engine::AsyncOperation>& operation,
                               std::function<void(engine::AsyncOperation&)> callback);
  float PercentComplete() const;
  content::DownloadStatus GetDownloadStatus();
  bool WaitForCompletionHandler();
  std::shared_ptr<engine::WebRequestAsyncOperation> RunningWebRequest() const;

  std::string m_InternalId;
  std::shared_ptr<engine::AssetBundle> m_AssetBundle;
  std::shared_ptr<engine::DownloadHandler> m_downloadHandler;
  std::shared_ptr<engine::AsyncOperation> m_RequestOperation;
  std::shared_ptr<content::WebRequestQueueOperation> m_WebRequestQueueOperation;
  content::ProvideHandle m_ProvideHandle;
  std::shared_ptr<content::AssetBundleRequestOptions> m_Options;
  bool m_WebRequestCompletedCallbackCalled = false;
  int32_t m_Retries = 0;
  BundleSource m_Source = BundleSource::None;
  int64_t m_BytesToDownload = -1;
  int64_t m_DownloadedBytes = 0;
  bool m_Completed = false;
  std::string m_TransformedInternalId;
  std::shared_ptr<engine::AssetBundleRequest> m_PreloadRequest;
  bool m_PreloadCompleted = false;
  // The encrypted cache file the running local load reads (empty for other files), and whether
  // a cache file that did not load has already been removed and the bundle asked for again.
  std::string m_CacheFileInUse;
  bool m_CacheFileRetried = false;
  // Why the last load of bytes gave no bundle (LoadFailure()).
  std::string m_LoadFailure;
  uint64_t m_LastDownloadedByteCount = 0;
  float m_TimeoutTimer = 0;
  int32_t m_TimeoutOverFrames = 0;
};
