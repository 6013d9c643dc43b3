// The resource manager: providers, provide handles, the identifier transform, per-frame update
// receivers, and the web request helpers that providers use (queue, results, errors).
//
// A load of a location runs as a provider operation: the manager first provides the location's
// dependencies (shared between loads and counted), then hands a ProvideHandle to the provider
// that the location names. The provider completes the handle, now or later; it may give the
// handle callbacks for progress, download status and synchronous waits.
#pragma once

#include <any>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/content/Location.h"
#include "platform/content/Operation.h"
#include "platform/engine/AssetBundle.h"
#include "platform/engine/WebRequest.h"

namespace content {

class ResourceManager;
class ProviderOperation;

// Something that wants a call once per frame (unscaled seconds since the last frame).
class IUpdateReceiver {
 public:
  virtual ~IUpdateReceiver() = default;
  virtual void Update(float unscaledDeltaTime) = 0;
};

// The result object of a bundle provider: yields the loaded bundle on request.
class IAssetBundleResource {
 public:
  virtual ~IAssetBundleResource() = default;
  virtual std::shared_ptr<engine::AssetBundle> GetAssetBundle() = 0;
  // The preload of all assets, when the bundle asks for one; null otherwise.
  virtual std::shared_ptr<engine::AssetBundleRequest> GetAssetPreloadRequest() { return nullptr; }
  // Why GetAssetBundle() yields none, when the resource knows; empty otherwise.
  virtual std::string LoadFailure() const { return {}; }
};

// One load towards its provider.
class ProvideHandle {
 public:
  ProvideHandle() = default;
  explicit ProvideHandle(std::weak_ptr<ProviderOperation> op) : op_(std::move(op)) {}

  // The location being loaded (null once the load has been released).
  std::shared_ptr<ResourceLocation> Location() const;
  ResourceManager* GetResourceManager() const;
  std::type_index Type() const;
  // Results of the dependencies, in the location's order (empty for failed ones).
  std::vector<std::any> DependencyResults() const;
  // Completes the load once; a later call does nothing.
  template <typename T>
  void Complete(std::shared_ptr<T> result, bool status, std::exception_ptr error) const {
    CompleteAny(result ? std::any(std::move(result)) : std::any(), status, std::move(error));
  }
  void CompleteAny(std::any result, bool status, std::exception_ptr error) const;
  void SetProgressCallback(std::function<float()> callback) const;
  void SetDownloadProgressCallbacks(std::function<DownloadStatus()> callback) const;
  void SetWaitForCompletionCallback(std::function<bool()> callback) const;
  bool IsValid() const { return !op_.expired(); }

 private:
  std::weak_ptr<ProviderOperation> op_;
};

class IResourceProvider {
 public:
  virtual ~IResourceProvider() = default;
  virtual const std::string& ProviderId() const = 0;
  virtual void Release(const ResourceLocation* location, const std::any& asset) = 0;
  virtual std::type_index GetDefaultType(const ResourceLocation& location) const = 0;
  virtual void Provide(ProvideHandle provideHandle) = 0;
  virtual bool CanProvide(std::type_index type, const ResourceLocation& location) const = 0;
};

// Base of providers: the identifier defaults to the provider's type name.
class ResourceProviderBase : public IResourceProvider {
 public:
  const std::string& ProviderId() const override;
  void Release(const ResourceLocation* location, const std::any& asset) override;
  std::type_index GetDefaultType(const ResourceLocation& location) const override;
  bool CanProvide(std::type_index type, const ResourceLocation& location) const override;

 protected:
  ResourceProviderBase() = default;
  explicit ResourceProviderBase(std::string id) : id_(std::move(id)) {}

 private:
  mutable std::string id_;
};

// Loads an asset by name out of the bundle among its dependencies.
class BundledAssetProvider final : public ResourceProviderBase {
 public:
  BundledAssetProvider() : ResourceProviderBase("BundledAssetProvider") {}
  void Provide(ProvideHandle provideHandle) override;
  std::type_index GetDefaultType(const ResourceLocation& location) const override;
};

// Creates providers by identifier (the catalog names the providers it needs).
class ProviderFactory {
 public:
  using Create = std::function<std::shared_ptr<IResourceProvider>()>;
  static void Register(const std::string& providerId, Create create);
  static std::shared_ptr<IResourceProvider> Make(const std::string& providerId);
};

// A failure of a remote provider: a message, the location and, when there was one, the request's result.
class WebRequestResultInfo;
class RemoteProviderException : public std::runtime_error {
 public:
  RemoteProviderException(const std::string& message, std::shared_ptr<ResourceLocation> location = nullptr,
                          std::shared_ptr<WebRequestResultInfo> result = nullptr);
  const std::shared_ptr<ResourceLocation>& Location() const { return location_; }
  const std::shared_ptr<WebRequestResultInfo>& WebRequestResult() const { return result_; }
  // Message, location and result on separate lines.
  std::string ToString() const;

 private:
  std::shared_ptr<ResourceLocation> location_;
  std::shared_ptr<WebRequestResultInfo> result_;
};

// What a finished web request came to.
class WebRequestResultInfo {
 public:
  explicit WebRequestResultInfo(const engine::WebRequest& request);
  engine::WebRequestResult Result;
  std::string Error;
  int64_t ResponseCode = 0;
  std::string Method;
  std::string Url;
  // Connection failures (aborts and time-outs included) and answers 408, 429 and 5xx are worth
  // another try; other protocol errors and data errors are not.
  bool ShouldRetryDownloadError() const;
  // "<result> : <error>\nResponseCode : <code>, Method : <method>\nurl : <url>"
  std::string ToString() const;
};

struct WebRequestUtilities {
  // True when the request failed; result then describes the failure.
  static bool RequestHasErrors(const engine::WebRequest& request, std::shared_ptr<WebRequestResultInfo>& result);
};

struct ResourceManagerConfig {
  // Whether a path must be fetched with a web request (http and https addresses).
  static bool ShouldPathUseWebRequest(const std::string& path);
  // The address a web request reads a path from. A path inside the simulated Android package,
  // "jar:file://<package>!/<entry>", is read from "file://<package>/<entry>" (the package is a
  // folder here); other paths pass unchanged.
  static std::string ToRequestUrl(const std::string& path);
};

// A web request waiting for its turn in the queue.
class WebRequestQueueOperation {
 public:
  explicit WebRequestQueueOperation(std::shared_ptr<engine::WebRequest> request) : WebRequest(std::move(request)) {}
  bool IsDone() const { return Result != nullptr; }
  std::shared_ptr<engine::WebRequest> WebRequest;
  // The running request once it has been sent.
  std::shared_ptr<engine::WebRequestAsyncOperation> Result;
  // Called once when the request is sent.
  std::vector<std::function<void(std::shared_ptr<engine::WebRequestAsyncOperation>)>> OnComplete;
  void Begin();
};

// At most MaxConcurrentRequests web requests run; the rest wait in order.
class WebRequestQueue {
 public:
  static void SetMaxConcurrentRequests(int count);
  static int MaxConcurrentRequests();
  // Sends the request now when there is room, else queues it.
  static std::shared_ptr<WebRequestQueueOperation> QueueRequest(std::shared_ptr<engine::WebRequest> request);
  // Makes a queued request active at once (a caller waits for it synchronously).
  static void WaitForRequestToBeActive(const std::shared_ptr<WebRequestQueueOperation>& op, int millisecondsTimeout);
  static size_t QueuedCount();
  static size_t ActiveCount();
  static void Reset();
};

class ResourceManager {
 public:
  ResourceManager();
  ~ResourceManager();
  ResourceManager(const ResourceManager&) = delete;
  ResourceManager& operator=(const ResourceManager&) = delete;

  std::vector<std::shared_ptr<IResourceProvider>> ResourceProviders;
  // Maps a location to the path or address it is loaded from; absent: the internal identifier.
  std::function<std::string(const ResourceLocation&)> InternalIdTransformFunc;
  std::shared_ptr<engine::CertificateHandler> CertificateHandlerInstance;
  std::function<void(engine::WebRequest&)> WebRequestOverride;

  std::string TransformInternalId(const ResourceLocation& location) const;
  IResourceProvider* GetResourceProvider(const std::string& providerId) const;
  // Adds a provider unless one with its identifier exists; returns whether it was added.
  bool AddProvider(std::shared_ptr<IResourceProvider> provider);

  // Loads a location (shared with other loads of it; one reference is added per call).
  std::shared_ptr<ProviderOperation> ProvideResource(const std::shared_ptr<ResourceLocation>& location,
                                                     std::optional<std::type_index> type = std::nullopt);
  size_t LoadedResourceCount() const { return cache_.size(); }

  void AddUpdateReceiver(const std::shared_ptr<IUpdateReceiver>& receiver);
  void RemoveUpdateReceiver(IUpdateReceiver* receiver);
  size_t UpdateReceiverCount() const { return updateReceivers_.size(); }
  // Runs the update receivers (the frame loop calls this once per frame).
  void Update(float unscaledDeltaTime);

 private:
  friend class ProviderOperation;
  void Forget(ProviderOperation* op);
  void EnsureFrameHook();
  std::map<std::string, std::weak_ptr<ProviderOperation>> cache_;
  std::vector<std::weak_ptr<IUpdateReceiver>> updateReceivers_;
  struct FrameHook;
  std::unique_ptr<FrameHook> hook_;
};

// The running load of one location.
class ProviderOperation final : public ResultOperation<void> {
 public:
  ProviderOperation(ResourceManager* rm, std::shared_ptr<ResourceLocation> location, std::type_index type,
                    IResourceProvider* provider);
  const std::shared_ptr<ResourceLocation>& Location() const { return location_; }
  const std::any& ResultObject() const { return result_; }
  float PercentComplete() const override;
  DownloadStatus GetDownloadStatus() const override;

 protected:
  bool InvokeWaitForCompletion() override;
  void Destroy() override;

 private:
  friend class ResourceManager;
  friend class ProvideHandle;
  void Start(std::vector<std::shared_ptr<ProviderOperation>> deps);
  void RunProvider();
  ResourceManager* rm_;
  std::shared_ptr<ResourceLocation> location_;
  std::type_index type_;
  IResourceProvider* provider_;
  std::shared_ptr<IResourceProvider> providerKeep_;
  std::vector<std::shared_ptr<ProviderOperation>> deps_;
  std::any result_;
  bool provided_ = false;
  std::function<float()> progress_;
  std::function<DownloadStatus()> downloadStatus_;
  std::function<bool()> waitForCompletion_;
};

}  // namespace content
