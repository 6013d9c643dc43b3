// AesAssetBundleResource: roads, retries, time-out watch, encrypted cache.
#include "resources/AesAssetBundleResource.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "platform/content/ContentHash.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/DurableFile.h"
#include "platform/engine/SafeName.h"
#include "resources/SeekableAesStream.h"

namespace fs = std::filesystem;
using content::ResourceManagerConfig;

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The content hash of a file's bytes, read in one pass; empty when it cannot be read whole.
std::string ContentHashOfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  content::ContentHasher hasher;
  std::vector<char> buffer(64 * 1024);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    hasher.Update(reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(in.gcount()));
  }
  if (in.bad() || !in.eof()) return {};
  return hasher.Text();
}

// What a bundle that did not load from its bytes may have met.
constexpr const char* kDidNotLoad =
    "it did not decrypt to a bundle (is the bundle password or salt in the settings wrong?) or did not pass its check";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Paths

std::string AesAssetBundleResource::GetEncryptedCachePath() {
  return (fs::path(engine::Application::persistentDataPath()) / "aa").string();
}

std::string AesAssetBundleResource::GetEncryptedAssetLocalPath(const std::string&,
                                                               const content::AssetBundleRequestOptions* options) {
  if (!options || options->Hash.empty()) return {};
  engine::RequireSafePathComponent(options->Hash, "bundle hash");
  return (fs::path(GetEncryptedCachePath()) / options->Hash).string();
}

std::pair<AesAssetBundleResource::LoadType, std::string> AesAssetBundleResource::GetLoadInfo(
    const content::ProvideHandle& handle) {
  auto location = handle.Location();
  return GetLoadInfo(location.get(), handle.GetResourceManager());
}

std::pair<AesAssetBundleResource::LoadType, std::string> AesAssetBundleResource::GetLoadInfo(
    const content::ResourceLocation* location, content::ResourceManager* resourceManager) {
  const content::AssetBundleRequestOptions* options = location ? location->BundleOptions() : nullptr;
  if (!options) return {LoadType::None, {}};
  std::string path = resourceManager ? resourceManager->TransformInternalId(*location) : location->InternalId();
  LoadType type;
  if (engine::Application::platform() == engine::RuntimePlatform::Android && StartsWith(path, "jar:")) {
    type = options->UseWebRequestForLocalBundles ? LoadType::Web : LoadType::Local;
  } else if (ResourceManagerConfig::ShouldPathUseWebRequest(path)) {
    type = FileExists(GetEncryptedAssetLocalPath(path, options)) ? LoadType::Local : LoadType::Web;
  } else if (options->UseWebRequestForLocalBundles) {
    // "file://" and the absolute path, percent-encoded (three slashes in all on POSIX).
    path = engine::WebRequest::ToUrl(fs::absolute(path).lexically_normal().generic_string());
    type = LoadType::Web;
  } else {
    type = LoadType::Local;
  }
  if (type == LoadType::Web) std::replace(path.begin(), path.end(), '\\', '/');
  return {type, path};
}

// ---------------------------------------------------------------------------------------------
// Start and the roads

void AesAssetBundleResource::Start(content::ProvideHandle provideHandle) {
  m_Retries = 0;
  m_AssetBundle.reset();
  m_downloadHandler.reset();
  m_RequestOperation.reset();
  m_WebRequestCompletedCallbackCalled = false;
  m_LoadFailure.clear();
  m_ProvideHandle = provideHandle;
  auto location = provideHandle.Location();
  if (!location) return;
  m_Options = std::dynamic_pointer_cast<content::AssetBundleRequestOptions>(location->Data());
  m_BytesToDownload = -1;
  auto self = shared_from_this();
  provideHandle.SetProgressCallback([self] { return self->PercentComplete(); });
  provideHandle.SetDownloadProgressCallbacks([self] { return self->GetDownloadStatus(); });
  provideHandle.SetWaitForCompletionCallback([self] { return self->WaitForCompletionHandler(); });
  BeginOperation();
}

void AesAssetBundleResource::BeginOperation() {
  auto location = m_ProvideHandle.Location();
  if (!location) return;
  try {
    m_DownloadedBytes = 0;
    LoadType type;
    std::tie(type, m_TransformedInternalId) = GetLoadInfo(location.get(), m_ProvideHandle.GetResourceManager());
    if (type == LoadType::Web) {
      m_WebRequestCompletedCallbackCalled = false;
      auto request = CreateWebRequest(m_TransformedInternalId);
      request->disposeDownloadHandlerOnDispose = false;
      m_WebRequestQueueOperation = content::WebRequestQueue::QueueRequest(request);
      if (m_WebRequestQueueOperation->IsDone()) {
        BeginWebRequestOperation(m_WebRequestQueueOperation->Result);
      } else {
        std::weak_ptr<AesAssetBundleResource> weak = weak_from_this();
        m_WebRequestQueueOperation->OnComplete.push_back([weak](std::shared_ptr<engine::WebRequestAsyncOperation> op) {
          if (auto self = weak.lock()) self->BeginWebRequestOperation(std::move(op));
        });
      }
    } else if (type == LoadType::Local) {
      m_Source = BundleSource::Local;
      m_CacheFileInUse.clear();
      uint32_t crc = m_Options ? m_Options->Crc : 0;
      const std::string& path = m_TransformedInternalId;
      if (engine::Application::platform() == engine::RuntimePlatform::Android && StartsWith(path, "jar:")) {
        LoadLocalAssetBundle(path, crc, true);
      } else if (FileExists(path)) {
        LoadLocalAssetBundle(path, crc, false);
      } else {
        std::string cached = GetEncryptedAssetLocalPath(path, m_Options.get());
        if (!FileExists(cached)) {
          // Neither the file nor a cached copy: nothing to read.
          m_RequestOperation.reset();
          CompleteBundleLoad(nullptr);
          return;
        }
        m_CacheFileInUse = cached;
        // The cache file holds the promised bytes only when they hash to the name it is kept
        // under (the catalog's hash is the content hash of the encrypted bundle).
        if (ContentHashOfFile(cached) != m_Options->Hash) {
          if (RetryWithoutCacheFile("does not match its hash")) return;
          m_LoadFailure = fmt::format("The cached bundle '{}' ({}) does not match its hash and cannot be removed",
                                      BundleName(), cached);
          m_RequestOperation.reset();
          CompleteBundleLoad(nullptr);
          return;
        }
        LoadLocalAssetBundle(cached, crc, false);
      }
      std::weak_ptr<AesAssetBundleResource> weak = weak_from_this();
      AddCallbackInvokeIfDone(m_RequestOperation, [weak](engine::AsyncOperation& op) {
        if (auto self = weak.lock()) self->LocalRequestOperationCompleted(op);
      });
    } else {
      m_RequestOperation.reset();
      m_Source = BundleSource::None;
      FailInvalidPath();
    }
  } catch (const std::exception& e) {
    m_ProvideHandle.Complete<content::IAssetBundleResource>(
        nullptr, false, std::make_exception_ptr(content::RemoteProviderException(e.what(), location)));
    m_Completed = true;
  }
}

void AesAssetBundleResource::FailInvalidPath(std::shared_ptr<content::WebRequestResultInfo> cause) {
  auto location = m_ProvideHandle.Location();
  std::string message = fmt::format("Invalid path in AesAssetBundleProvider: '{}'.", m_TransformedInternalId);
  if (!m_LoadFailure.empty()) message.append("\n").append(m_LoadFailure);
  if (cause) message.append("\n").append(cause->ToString());
  m_ProvideHandle.Complete<content::IAssetBundleResource>(
      nullptr, false, std::make_exception_ptr(content::RemoteProviderException(message, location, cause)));
  m_Completed = true;
}

void AesAssetBundleResource::LoadLocalAssetBundle(const std::string& path, uint32_t crc, bool useWebRequest) {
  std::shared_ptr<engine::Stream> source;
  if (useWebRequest) {
    auto request = engine::WebRequest::Get(ResourceManagerConfig::ToRequestUrl(path));
    request->SendWebRequest();
    // A read inside the package, waited for without yielding (the wait drives the transfer).
    WaitForWebRequest(*request, nullptr);
    std::vector<uint8_t> bytes;
    if (request->result() == engine::WebRequestResult::Success) bytes = request->downloadHandler()->TakeData();
    request->Dispose();
    source = std::make_shared<engine::MemoryStream>(std::move(bytes), false);
  } else {
    source = std::make_shared<engine::FileStream>(path, engine::FileMode::Open, engine::FileAccess::Read);
  }
  auto decrypting = std::make_shared<SeekableAesStream>(source);
  m_RequestOperation = engine::AssetBundle::LoadFromStreamAsync(decrypting, crc);
}

std::shared_ptr<engine::WebRequest> AesAssetBundleResource::CreateWebRequest(const std::string& url) {
  auto request = engine::WebRequest::Get(ResourceManagerConfig::ToRequestUrl(url));
  if (m_Options && m_Options->RedirectLimit > 0) request->redirectLimit = m_Options->RedirectLimit;
  // A bundle of known size is never longer: an endless or wrong body ends at that size.
  if (m_Options && m_Options->BundleSize > 0) request->maxDownloadBytes = static_cast<uint64_t>(m_Options->BundleSize);
  if (content::ResourceManager* rm = m_ProvideHandle.GetResourceManager()) {
    if (rm->CertificateHandlerInstance) {
      request->SetCertificateHandler(rm->CertificateHandlerInstance);
      request->disposeCertificateHandlerOnDispose = false;
    }
    if (rm->WebRequestOverride) rm->WebRequestOverride(*request);
  }
  return request;
}

void AesAssetBundleResource::AddCallbackInvokeIfDone(const std::shared_ptr<engine::AsyncOperation>& operation,
                                                     std::function<void(engine::AsyncOperation&)> callback) {
  if (!operation) return;
  if (operation->isDone())
    callback(*operation);
  else
    operation->AddCompleted(std::move(callback));
}

void AesAssetBundleResource::LocalRequestOperationCompleted(engine::AsyncOperation& op) {
  if (&op != m_RequestOperation.get() || m_Completed) return;  // an earlier road's load
  auto* request = dynamic_cast<engine::AssetBundleCreateRequest*>(&op);
  std::shared_ptr<engine::AssetBundle> bundle = request ? request->assetBundle() : nullptr;
  if (!bundle && !m_CacheFileInUse.empty() && RetryWithoutCacheFile("did not load")) return;
  if (!bundle)
    m_LoadFailure = fmt::format("The bundle '{}' did not load from '{}': {}", BundleName(),
                                m_CacheFileInUse.empty() ? m_TransformedInternalId : m_CacheFileInUse, kDidNotLoad);
  CompleteBundleLoad(std::move(bundle));
}

bool AesAssetBundleResource::RetryWithoutCacheFile(const char* what) {
  if (m_CacheFileRetried) return false;
  // A cache file that does not load or does not hold the promised bytes (cut short, damaged,
  // another body) would fail or mislead every later start: it goes, and the bundle is asked for
  // again, once.
  engine::Debug::LogWarning("The cached bundle '" + m_CacheFileInUse + "' " + what +
                            ": it is removed and downloaded again");
  std::error_code ec;
  fs::remove(m_CacheFileInUse, ec);
  m_CacheFileInUse.clear();
  m_CacheFileRetried = true;
  BeginOperation();
  return true;
}

std::string AesAssetBundleResource::BundleName() const {
  if (m_Options && !m_Options->BundleName.empty()) return m_Options->BundleName;
  auto location = m_ProvideHandle.Location();
  return location ? location->PrimaryKey() : std::string();
}

void AesAssetBundleResource::CompleteBundleLoad(std::shared_ptr<engine::AssetBundle> bundle) {
  m_AssetBundle = std::move(bundle);
  if (m_AssetBundle) {
    m_ProvideHandle.Complete<content::IAssetBundleResource>(shared_from_this(), true, nullptr);
    m_Completed = true;
  } else {
    FailInvalidPath();
  }
}

std::shared_ptr<engine::WebRequestAsyncOperation> AesAssetBundleResource::RunningWebRequest() const {
  return std::dynamic_pointer_cast<engine::WebRequestAsyncOperation>(m_RequestOperation);
}

void AesAssetBundleResource::BeginWebRequestOperation(std::shared_ptr<engine::WebRequestAsyncOperation> asyncOp) {
  m_RequestOperation = asyncOp;
  m_LastDownloadedByteCount = 0;
  m_TimeoutTimer = 0;
  m_TimeoutOverFrames = 0;
  if (!asyncOp || asyncOp->isDone()) {
    WebRequestOperationCompleted(asyncOp);
    return;
  }
  if (m_Options && m_Options->Timeout > 0)
    if (content::ResourceManager* rm = m_ProvideHandle.GetResourceManager()) rm->AddUpdateReceiver(shared_from_this());
  std::weak_ptr<AesAssetBundleResource> weak = weak_from_this();
  // The handler does not hold the operation it is registered on: one whose completion never runs
  // (handled by a synchronous wait, then dropped at shutdown) is freed all the same.
  asyncOp->AddCompleted([weak](engine::AsyncOperation& done) {
    if (auto self = weak.lock())
      self->WebRequestOperationCompleted(
          std::static_pointer_cast<engine::WebRequestAsyncOperation>(done.shared_from_this()));
  });
}

void AesAssetBundleResource::Update(float unscaledDeltaTime) {
  auto op = RunningWebRequest();
  if (!op || op->isDone()) return;
  uint64_t count = op->webRequest()->downloadedBytes();
  if (count != m_LastDownloadedByteCount) {
    m_TimeoutTimer = 0;
    m_TimeoutOverFrames = 0;
    m_LastDownloadedByteCount = count;
    return;
  }
  m_TimeoutTimer += unscaledDeltaTime;
  if (m_Options && m_TimeoutTimer >= static_cast<float>(m_Options->Timeout) && m_TimeoutOverFrames > 5)
    op->webRequest()->Abort();
  m_TimeoutOverFrames += 1;
}

void AesAssetBundleResource::WebRequestOperationCompleted(std::shared_ptr<engine::WebRequestAsyncOperation> op) {
  if (m_WebRequestCompletedCallbackCalled) return;
  // The completion event of a request a synchronous wait has handled already (and retried since)
  // arrives late: it is no longer this operation's request.
  if (op && op != m_RequestOperation) return;
  content::ResourceManager* rm = m_ProvideHandle.GetResourceManager();
  if (m_Options && m_Options->Timeout > 0 && rm) rm->RemoveUpdateReceiver(this);
  m_WebRequestCompletedCallbackCalled = true;

  std::shared_ptr<engine::WebRequest> request = op ? op->webRequest() : nullptr;
  m_downloadHandler = request ? request->downloadHandler() : nullptr;
  auto location = m_ProvideHandle.Location();
  std::shared_ptr<content::WebRequestResultInfo> result;
  if (request && !content::WebRequestUtilities::RequestHasErrors(*request, result)) {
    if (location) m_InternalId = location->InternalId();
    if (!m_Completed) {
      m_ProvideHandle.Complete<content::IAssetBundleResource>(shared_from_this(), true, nullptr);
      m_Completed = true;
    }
    if (m_Options && !m_Options->Hash.empty() && m_Options->ClearOtherCachedVersionsWhenLoaded) ClearCached(true);
  } else {
    std::shared_ptr<engine::WebRequest> queued =
        m_WebRequestQueueOperation ? m_WebRequestQueueOperation->WebRequest : nullptr;
    if (!result && queued) result = std::make_shared<content::WebRequestResultInfo>(*queued);
    if (queued) request = queued;
    int retryCount = m_Options ? m_Options->RetryCount : 0;
    if (result && m_Options && m_TimeoutTimer >= static_cast<float>(m_Options->Timeout) && m_TimeoutOverFrames > 5)
      result->Error = "Request timeout";
    if (location) m_InternalId = location->InternalId();
    if (request && request->downloadHandler()) request->downloadHandler()->Dispose();
    m_downloadHandler.reset();
    std::string resultText = result ? result->ToString() : std::string();
    std::string message = fmt::format("Web request failed, retrying ({}/{})...\n{}", m_Retries, retryCount, resultText);
    bool retried = false;
    if (m_Options && !m_Options->Hash.empty()) {
      message = fmt::format(
          "Web request failed to load from cache. The cached AssetBundle will be cleared from the cache and "
          "re-downloaded. "
          "Retrying...\n{}",
          resultText);
      ClearCached(false);
      if (m_Retries == 0) {
        engine::Debug::Log(message);
        // Counted before the retry begins: its request may fail and come back here at once.
        m_Retries = 1;
        BeginOperation();
        retried = true;
      }
    }
    if (!retried) {
      if (m_Retries < retryCount && result && result->ShouldRetryDownloadError()) {
        m_Retries += 1;
        engine::Debug::Log(message);
        BeginOperation();
      } else {
        std::string url = request ? request->url() : m_TransformedInternalId;
        // The bundle's address first, then what the request came to (the cause) on the next line.
        std::string what = "Unable to load asset bundle from : " + url;
        if (!resultText.empty()) what.append("\n").append(resultText);
        m_ProvideHandle.Complete<content::IAssetBundleResource>(
            nullptr, false, std::make_exception_ptr(content::RemoteProviderException(what, location, result)));
        m_Completed = true;
      }
    }
  }
  if (op && op->webRequest()) op->webRequest()->Dispose();
}

void AesAssetBundleResource::ClearCached(bool otherVersions) {
  // Names from code-made options are checked here too; a refused one leaves the cache alone.
  try {
    if (otherVersions)
      engine::Caching::ClearOtherCachedVersions(m_Options->BundleName, m_Options->Hash);
    else
      engine::Caching::ClearCachedVersion(m_Options->BundleName, m_Options->Hash);
  } catch (const std::exception& e) {
    engine::Debug::LogWarning(std::string("Cannot clear the engine's cached bundle: ") + e.what());
  }
}

// ---------------------------------------------------------------------------------------------
// The bundle, the cache file, waits and status

std::shared_ptr<engine::AssetBundle> AesAssetBundleResource::GetAssetBundle() {
  if (m_AssetBundle) return m_AssetBundle;
  if (m_downloadHandler) {
    uint32_t crc = m_Options ? m_Options->Crc : 0;
    std::vector<uint8_t> bytes = m_downloadHandler->TakeData();
    // The catalog's hash is the content hash of the encrypted bundle: bytes that do not hash to
    // it (a stale edge answering an older bundle, a damaged body, with or without a CRC to catch
    // it) are not the promised bundle and are neither used nor kept.
    std::string actual;
    if (m_Options && !m_Options->Hash.empty()) actual = content::ContentHashText(bytes.data(), bytes.size());
    auto memory = std::make_shared<engine::MemoryStream>(std::move(bytes), false);
    memory->SetPosition(0);
    m_Source = BundleSource::Download;
    if (actual != (m_Options ? m_Options->Hash : std::string())) {
      m_LoadFailure = fmt::format(
          "The bundle '{}' downloaded from '{}' does not match its hash {} (its bytes hash to {}): it is not used or "
          "kept",
          BundleName(), m_TransformedInternalId, m_Options->Hash, actual);
      engine::Debug::LogError(m_LoadFailure);
    } else {
      m_AssetBundle = engine::AssetBundle::LoadFromStream(std::make_shared<SeekableAesStream>(memory), crc);
      if (!m_AssetBundle)
        m_LoadFailure = fmt::format("The bundle '{}' downloaded from '{}' did not load: {}", BundleName(),
                                    m_TransformedInternalId, kDidNotLoad);
    }
    // Only a bundle that loaded and passed its checks is kept: a damaged download (or another
    // body answered with 200) in the cache would fail every later start without a request.
    if (m_AssetBundle) {
      std::string cachePath;
      try {
        cachePath = GetEncryptedAssetLocalPath(m_InternalId, m_Options.get());
      } catch (const std::exception& e) {
        engine::Debug::LogWarning(std::string("Error: ") + e.what());
      }
      if (!cachePath.empty()) {
        memory->SetPosition(0);
        saveDownloadBundle(*memory, cachePath);
      }
    }
    m_downloadHandler->Dispose();
    m_downloadHandler.reset();
  } else if (auto request = std::dynamic_pointer_cast<engine::AssetBundleCreateRequest>(m_RequestOperation)) {
    m_AssetBundle = request->assetBundle();
  }
  return m_AssetBundle;
}

void AesAssetBundleResource::saveDownloadBundle(engine::Stream& stream, const std::string& path) {
  std::string shown = path;
  std::replace(shown.begin(), shown.end(), '/', '\\');
  // Runs here or on the background writer: it holds a copy of the path only.
  auto warn = [shown](const std::string& error) {
    engine::Debug::LogWarning("Failed To Save Data to: " + shown);
    engine::Debug::LogWarning("Error: " + error);
  };
  // Written durably: a temporary file beside the cache file, synced, renamed into place, the
  // folder synced. The bytes go into the file here; the syncs and the rename wait for the disk on
  // the background writer, not in this frame. The cache file appears when they are done.
  try {
    fs::path dir = fs::path(path).parent_path();
    if (!fs::exists(dir)) fs::create_directories(dir);
    engine::WriteFileDurablyInBackground(
        path, [&](const engine::DurableSink& file) { CopyStream(stream, file); }, warn);
  } catch (const std::exception& e) {
    warn(e.what());
  }
}

void AesAssetBundleResource::CopyStream(engine::Stream& input, const engine::DurableSink& output) {
  uint8_t buffer[8192];
  for (size_t n; (n = input.Read(buffer, sizeof buffer)) > 0;) output(buffer, n);
}

void AesAssetBundleResource::WaitForWebRequest(engine::WebRequest& request, AesAssetBundleResource* watch) {
  // WaitUntilDone() advances the transfer, also inside a completion handler, and ends at the run
  // deadline. The frames stand still meanwhile, so the time-out watch runs here on the real time
  // that passes: in steps of 100 ms, then of the old sleep once its time is up (it counts calls).
  auto last = std::chrono::steady_clock::now();
  auto step = [watch] {
    if (!watch) return -1.0;
    return watch->m_TimeoutTimer < static_cast<float>(watch->m_Options->Timeout)
               ? 0.1
               : k_WaitForWebRequestMainThreadSleep / 1000.0;
  };
  while (!request.WaitUntilDone(step())) {
    auto now = std::chrono::steady_clock::now();
    if (watch) watch->Update(std::chrono::duration<float>(now - last).count());
    last = now;
  }
}

bool AesAssetBundleResource::WaitForCompletionHandler() {
  auto self = shared_from_this();
  if (!m_RequestOperation && !m_WebRequestQueueOperation) return false;
  // A failed download may begin a retry with a new request: each one is made active, waited for
  // and its completion handled here (once), until the load has completed or no request runs.
  while (!m_Completed) {
    if (m_WebRequestQueueOperation && !m_WebRequestQueueOperation->IsDone())
      content::WebRequestQueue::WaitForRequestToBeActive(m_WebRequestQueueOperation, 1);
    auto web = RunningWebRequest();
    if (!web || m_WebRequestCompletedCallbackCalled) break;
    WaitForWebRequest(*web->webRequest(), m_Options && m_Options->Timeout > 0 ? this : nullptr);
    WebRequestOperationCompleted(web);
  }
  GetAssetBundle();
  if (m_Completed) return true;
  if (m_RequestOperation && m_RequestOperation->isDone()) {
    if (m_AssetBundle) {
      m_ProvideHandle.Complete<content::IAssetBundleResource>(shared_from_this(), true, nullptr);
      m_Completed = true;
    } else {
      std::shared_ptr<content::WebRequestResultInfo> cause;
      if (auto web = RunningWebRequest()) content::WebRequestUtilities::RequestHasErrors(*web->webRequest(), cause);
      FailInvalidPath(cause);
    }
    return true;
  }
  return false;
}

float AesAssetBundleResource::PercentComplete() const {
  return m_RequestOperation ? m_RequestOperation->progress() : 0.0f;
}

int64_t AesAssetBundleResource::BytesToDownload() {
  if (m_BytesToDownload == -1) {
    if (!m_Options) {
      m_BytesToDownload = 0;
    } else {
      std::string cached;
      try {
        cached = GetEncryptedAssetLocalPath(m_TransformedInternalId, m_Options.get());
      } catch (const std::exception&) {
      }
      auto location = m_ProvideHandle.Location();
      if (FileExists(cached) || !location)
        m_BytesToDownload = 0;
      else
        m_BytesToDownload = m_Options->ComputeSize(*location, m_ProvideHandle.GetResourceManager());
    }
  }
  return m_BytesToDownload;
}

content::DownloadStatus AesAssetBundleResource::GetDownloadStatus() {
  if (!m_Options) return {0, 0, false};
  content::DownloadStatus status;
  status.TotalBytes = BytesToDownload();
  status.IsDone = m_RequestOperation && m_RequestOperation->progress() >= 1.0f;
  if (status.TotalBytes > 0) {
    auto queued = m_WebRequestQueueOperation ? m_WebRequestQueueOperation->WebRequest : nullptr;
    if (queued && queued->error().empty()) {
      m_DownloadedBytes = static_cast<int64_t>(queued->downloadedBytes());
    } else if (auto web = RunningWebRequest(); web && web->webRequest()->error().empty()) {
      m_DownloadedBytes = static_cast<int64_t>(web->webRequest()->downloadedBytes());
    }
  }
  status.DownloadedBytes = m_DownloadedBytes;
  return status;
}

std::shared_ptr<engine::AssetBundleRequest> AesAssetBundleResource::GetAssetPreloadRequest() {
  if (m_PreloadCompleted || !GetAssetBundle()) return nullptr;
  if (!m_Options || m_Options->AssetLoadMode != 1) return nullptr;
  if (!m_PreloadRequest) {
    m_PreloadRequest = m_AssetBundle->LoadAllAssetsAsync();
    std::weak_ptr<AesAssetBundleResource> weak = weak_from_this();
    m_PreloadRequest->AddCompleted([weak](engine::AsyncOperation&) {
      if (auto self = weak.lock()) self->m_PreloadCompleted = true;
    });
  }
  return m_PreloadRequest;
}

void AesAssetBundleResource::Unload() {
  if (m_AssetBundle) {
    m_AssetBundle->Unload(true);
    m_AssetBundle.reset();
  }
  if (m_downloadHandler) {
    m_downloadHandler->Dispose();
    m_downloadHandler.reset();
  }
  m_RequestOperation.reset();
}
