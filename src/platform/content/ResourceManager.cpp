// Resource manager, provider operations, providers, web request helpers and queue.
#include "platform/content/ResourceManager.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "platform/engine/Component.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Object.h"

namespace content {

// ---------------------------------------------------------------------------------------------
// ProvideHandle

std::shared_ptr<ResourceLocation> ProvideHandle::Location() const {
  // The handle refers to the operation weakly, so a provider that stores a handle does not prolong
  // the load. Once the operation is gone, the getters fall back to null, void or an empty list and
  // the setters do nothing.
  auto op = op_.lock();
  return op ? op->location_ : nullptr;
}

ResourceManager* ProvideHandle::GetResourceManager() const {
  auto op = op_.lock();
  return op ? op->rm_ : nullptr;
}

std::type_index ProvideHandle::Type() const {
  auto op = op_.lock();
  return op ? op->type_ : std::type_index(typeid(void));
}

std::vector<std::any> ProvideHandle::DependencyResults() const {
  std::vector<std::any> out;
  if (auto op = op_.lock())
    for (const auto& d : op->deps_)
      out.push_back(d->IsDone() && d->Status() == AsyncOperationStatus::Succeeded ? d->result_ : std::any());
  return out;
}

void ProvideHandle::CompleteAny(std::any result, bool status, std::exception_ptr error) const {
  auto op = op_.lock();
  if (!op || op->IsDone()) return;
  // Stored before Complete, because completion handlers read the result at once, and completing
  // may also run Destroy, which passes result_ to the provider's Release.
  op->result_ = std::move(result);
  // A failure reported without an exception gets a general one, so OperationException() is not
  // null for it.
  if (!status && !error) error = std::make_exception_ptr(std::runtime_error("the provider reported a failure"));
  op->Complete(status, error);
}

void ProvideHandle::SetProgressCallback(std::function<float()> callback) const {
  if (auto op = op_.lock()) op->progress_ = std::move(callback);
}

void ProvideHandle::SetDownloadProgressCallbacks(std::function<DownloadStatus()> callback) const {
  if (auto op = op_.lock()) op->downloadStatus_ = std::move(callback);
}

void ProvideHandle::SetWaitForCompletionCallback(std::function<bool()> callback) const {
  if (auto op = op_.lock()) op->waitForCompletion_ = std::move(callback);
}

// ---------------------------------------------------------------------------------------------
// Providers

const std::string& ResourceProviderBase::ProviderId() const {
  if (id_.empty()) {
    int status = 0;
    // typeid(*this) names the dynamic type, so a derived provider that passes no identifier gets
    // its own class name. The name is demangled once and cached in id_; if demangling fails, the
    // raw name serves.
    const char* raw = typeid(*this).name();
    char* d = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    id_ = status == 0 && d ? d : raw;
    std::free(d);
  }
  return id_;
}

void ResourceProviderBase::Release(const ResourceLocation*, const std::any&) {}

std::type_index ResourceProviderBase::GetDefaultType(const ResourceLocation&) const { return typeid(void); }

bool ResourceProviderBase::CanProvide(std::type_index type, const ResourceLocation& location) const {
  return type == GetDefaultType(location);
}

std::type_index BundledAssetProvider::GetDefaultType(const ResourceLocation&) const {
  return typeid(engine::TextAsset);
}

void BundledAssetProvider::Provide(ProvideHandle handle) {
  auto location = handle.Location();
  if (!location) return;
  std::shared_ptr<IAssetBundleResource> bundleResource;
  // Takes the first non-null bundle among the dependency results. any_cast matches the exact type,
  // so a bundle provider must complete with shared_ptr<IAssetBundleResource>; a pointer to its own
  // derived class would not be found here.
  for (const auto& r : handle.DependencyResults())
    if (const auto* p = std::any_cast<std::shared_ptr<IAssetBundleResource>>(&r); p && *p) {
      bundleResource = *p;
      break;
    }
  // Also used when no dependency gave a bundle resource at all; the message then has no second
  // line with the reason.
  auto fail = [&] {
    const std::string why = bundleResource ? bundleResource->LoadFailure() : std::string();
    handle.Complete<engine::TextAsset>(
        nullptr, false,
        std::make_exception_ptr(std::runtime_error("Unable to load dependent bundle from location " +
                                                   location->ToString() + (why.empty() ? "" : "\n" + why))));
  };
  std::shared_ptr<engine::AssetBundle> bundle = bundleResource ? bundleResource->GetAssetBundle() : nullptr;
  if (!bundle) return fail();
  ResourceManager* rm = handle.GetResourceManager();
  std::string name = rm ? rm->TransformInternalId(*location) : location->InternalId();
  // Holds the handle, name and bundle by value, because a preload may call it long after Provide
  // has returned. A null asset means the preload had no match, and the bundle is then asked for
  // the name directly.
  auto finish = [handle, name, bundle](std::shared_ptr<engine::TextAsset> asset) {
    if (!asset) asset = bundle->LoadAsset(name);
    if (asset) {
      handle.Complete(asset, true, nullptr);
    } else {
      handle.Complete<engine::TextAsset>(nullptr, false,
                                         std::make_exception_ptr(std::runtime_error(fmt::format(
                                             "Unable to load asset '{}' from bundle '{}'", name, bundle->name()))));
    }
  };
  if (auto preload = bundleResource->GetAssetPreloadRequest()) {
    // A synchronous wait on the load drives the preload itself. The handler added below then
    // completes the handle.
    handle.SetWaitForCompletionCallback([preload] {
      preload->WaitForCompletion();
      return true;
    });
    preload->AddCompleted([preload, name, finish](engine::AsyncOperation&) {
      for (const auto& a : preload->allAssets())
        if (a->name == name) return finish(a);
      finish(nullptr);
    });
    return;
  }
  finish(nullptr);
}

namespace {
std::map<std::string, ProviderFactory::Create>& Factories() {
  // A function-local static is built on first use, so Register may be called from the static
  // initialisers of other files.
  static std::map<std::string, ProviderFactory::Create> f = {
      {"BundledAssetProvider", [] { return std::make_shared<BundledAssetProvider>(); }}};
  return f;
}
}  // namespace

void ProviderFactory::Register(const std::string& providerId, Create create) {
  // A second registration under the same identifier replaces the first, the built-in entry
  // included.
  Factories()[providerId] = std::move(create);
}

std::shared_ptr<IResourceProvider> ProviderFactory::Make(const std::string& providerId) {
  auto it = Factories().find(providerId);
  return it == Factories().end() ? nullptr : it->second();
}

// ---------------------------------------------------------------------------------------------
// Errors and web request results

RemoteProviderException::RemoteProviderException(const std::string& message, std::shared_ptr<ResourceLocation> location,
                                                 std::shared_ptr<WebRequestResultInfo> result)
    : std::runtime_error(message), location_(std::move(location)), result_(std::move(result)) {}

std::string RemoteProviderException::ToString() const {
  std::string s = what();
  if (location_) s += "\nLocation: " + location_->ToString();
  if (result_) s += "\n" + result_->ToString();
  return s;
}

WebRequestResultInfo::WebRequestResultInfo(const engine::WebRequest& request)
    : Result(request.result()),
      Error(request.error()),
      ResponseCode(request.responseCode()),
      Method(request.method()),
      Url(request.url()) {}

bool WebRequestResultInfo::ShouldRetryDownloadError() const {
  switch (Result) {
    case engine::WebRequestResult::ConnectionError: return true;
    case engine::WebRequestResult::ProtocolError:
      // For example, a 503 gives true and a 404 gives false.
      return ResponseCode == 408 || ResponseCode == 429 || ResponseCode >= 500;
    default: return false;
  }
}

std::string WebRequestResultInfo::ToString() const {
  return fmt::format("{} : {}\nResponseCode : {}, Method : {}\nurl : {}", engine::NameOf(Result), Error, ResponseCode,
                     Method, Url);
}

bool WebRequestUtilities::RequestHasErrors(const engine::WebRequest& request,
                                           std::shared_ptr<WebRequestResultInfo>& result) {
  // The result argument is written only on failure; after a return of false it still holds
  // whatever the caller had in it.
  if (request.result() == engine::WebRequestResult::Success) return false;
  result = std::make_shared<WebRequestResultInfo>(request);
  return true;
}

bool ResourceManagerConfig::ShouldPathUseWebRequest(const std::string& path) {
  // Only the path is lowered, so the prefixes passed in must be lower case themselves.
  auto starts = [&](const char* p) {
    size_t n = std::char_traits<char>::length(p);
    if (path.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(path[i])) != p[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://");
}

std::string ResourceManagerConfig::ToRequestUrl(const std::string& path) {
  if (path.rfind("jar:", 0) != 0) return path;
  std::string rest = path.substr(4);
  // Removes just the exclamation mark and keeps the slash: "jar:x!/y" becomes "x/y". Without such
  // a mark, only the "jar:" prefix is dropped.
  if (size_t bang = rest.find("!/"); bang != std::string::npos) rest.erase(bang, 1);
  return rest;
}

// ---------------------------------------------------------------------------------------------
// WebRequestQueue

namespace {
struct QueueState {
  int max = 3;
  int active = 0;
  std::deque<std::shared_ptr<WebRequestQueueOperation>> waiting;
};
QueueState& Queue() {
  static QueueState q;
  return q;
}
void Drain() {
  auto& q = Queue();
  while (q.active < q.max && !q.waiting.empty()) {
    // Taken off the queue before Begin, since handlers called there may queue or start other
    // requests and change the list. Begin raises the active count, which is what ends this loop.
    auto op = q.waiting.front();
    q.waiting.pop_front();
    op->Begin();
  }
}
}  // namespace

void WebRequestQueueOperation::Begin() {
  // Guards against sending twice, which would also count the request twice.
  if (Result) return;
  auto& q = Queue();
  // Counted before sending, so that the completion below always has a matching increment to undo.
  ++q.active;
  Result = WebRequest->SendWebRequest();
  Result->AddCompleted([](engine::AsyncOperation&) {
    auto& queue = Queue();
    // Reset sets the count to zero while requests may still be running; their late completions
    // must not take it below zero.
    if (queue.active > 0) --queue.active;
    Drain();
  });
  // Result is set by now, so the handlers receive the running request. They are moved out so that
  // each is called once.
  auto handlers = std::move(OnComplete);
  OnComplete.clear();
  for (auto& h : handlers) h(Result);
}

void WebRequestQueue::SetMaxConcurrentRequests(int count) {
  // A limit below one would leave waiting requests stuck, so it is raised to one. The drain
  // afterwards uses new room at once; a lowered limit does not stop requests that already run.
  Queue().max = std::max(1, count);
  Drain();
}
int WebRequestQueue::MaxConcurrentRequests() { return Queue().max; }

std::shared_ptr<WebRequestQueueOperation> WebRequestQueue::QueueRequest(std::shared_ptr<engine::WebRequest> request) {
  auto op = std::make_shared<WebRequestQueueOperation>(std::move(request));
  auto& q = Queue();
  if (q.active < q.max)
    op->Begin();
  else
    q.waiting.push_back(op);
  return op;
}

void WebRequestQueue::WaitForRequestToBeActive(const std::shared_ptr<WebRequestQueueOperation>& op, int) {
  if (!op || op->IsDone()) return;
  auto& w = Queue().waiting;
  // Leaves the queue first so that Drain does not meet it again. Begin then ignores the limit:
  // with a limit of 3 and 3 active, the count becomes 4, and nothing more is drained until it
  // falls below 3.
  w.erase(std::remove(w.begin(), w.end(), op), w.end());
  op->Begin();
}

size_t WebRequestQueue::QueuedCount() { return Queue().waiting.size(); }
size_t WebRequestQueue::ActiveCount() { return static_cast<size_t>(Queue().active); }
void WebRequestQueue::Reset() {
  Queue().waiting.clear();
  Queue().active = 0;
}

// ---------------------------------------------------------------------------------------------
// ResourceManager

namespace {
// Calls the manager's update receivers once per frame.
class ContentFrameHook final : public engine::Component {
 public:
  ResourceManager* rm = nullptr;
  void Update() override {
    if (rm) rm->Update(engine::Time::unscaledDeltaTime());
  }
};
}  // namespace

struct ResourceManager::FrameHook {
  engine::Ref<engine::GameObject> object;
  engine::Engine* engine = nullptr;
};

ResourceManager::ResourceManager() : hook_(std::make_unique<FrameHook>()) {
  AddProvider(std::make_shared<BundledAssetProvider>());
}

ResourceManager::~ResourceManager() {
  // Handles can keep operations alive beyond the manager. Clearing rm_ stops their later Destroy
  // from calling Forget on a manager that is gone.
  for (auto& [key, w] : cache_)
    if (auto op = w.lock()) op->rm_ = nullptr;
  // The hook object belongs to the engine that was current when it was made, so it is touched only
  // while that engine still is. Its back pointer is cleared first, so an update that still reaches
  // the component does nothing.
  if (hook_->object && engine::Engine::TryCurrent() == hook_->engine) {
    if (auto* c = hook_->object->GetComponent<ContentFrameHook>()) c->rm = nullptr;
    engine::Destroy(hook_->object.get());
  }
}

std::string ResourceManager::TransformInternalId(const ResourceLocation& location) const {
  return InternalIdTransformFunc ? InternalIdTransformFunc(location) : location.InternalId();
}

IResourceProvider* ResourceManager::GetResourceProvider(const std::string& providerId) const {
  for (const auto& p : ResourceProviders)
    if (p && p->ProviderId() == providerId) return p.get();
  return nullptr;
}

bool ResourceManager::AddProvider(std::shared_ptr<IResourceProvider> provider) {
  if (!provider || GetResourceProvider(provider->ProviderId())) return false;
  ResourceProviders.push_back(std::move(provider));
  return true;
}

std::shared_ptr<ProviderOperation> ResourceManager::ProvideResource(const std::shared_ptr<ResourceLocation>& location,
                                                                    std::optional<std::type_index> type) {
  std::string key = location->CacheKey();
  if (auto it = cache_.find(key); it != cache_.end())
    if (auto op = it->second.lock(); op && !op->IsReleased()) {
      op->Acquire();
      return op;
    }
  std::shared_ptr<IResourceProvider> provider;
  for (const auto& p : ResourceProviders)
    if (p && p->ProviderId() == location->ProviderId()) provider = p;
  // An explicit type wins, then the location's own type unless it is void, then the provider's
  // default. A location of type void with BundledAssetProvider and no argument thus loads as
  // engine::TextAsset.
  std::type_index t = type ? *type : (provider ? provider->GetDefaultType(*location) : location->ResourceType());
  if (!type && location->ResourceType() != std::type_index(typeid(void))) t = location->ResourceType();
  auto op = std::make_shared<ProviderOperation>(this, location, t, provider.get());
  // provider_ is a raw pointer that Destroy still uses, so this shared pointer keeps the provider
  // alive even if it is taken out of ResourceProviders.
  op->providerKeep_ = provider;
  if (!provider) {
    op->rm_ = nullptr;  // never cached, so the manager's end cannot reach it; it may outlive the manager
    op->Complete(
        false, std::make_exception_ptr(std::runtime_error(fmt::format(
                   "Unable to find provider '{}' for location '{}'", location->ProviderId(), location->InternalId()))));
    return op;
  }
  std::vector<std::shared_ptr<ProviderOperation>> deps;
  // Each call adds one reference to the dependency, or creates it with one, and Destroy gives that
  // reference back. The order is kept because DependencyResults follows it.
  for (const auto& d : location->Dependencies()) deps.push_back(ProvideResource(d));
  // Cached before Start, which may run the provider at once: a load of the same location requested
  // from there then shares this operation.
  cache_[key] = op;
  op->Start(std::move(deps));
  return op;
}

void ResourceManager::Forget(ProviderOperation* op) {
  auto it = cache_.find(op->location_->CacheKey());
  if (it != cache_.end()) {
    auto live = it->second.lock();
    // A released operation is not reused, so a newer load may already have taken over this key.
    // Its entry must stay; only the operation's own or an expired entry is erased.
    if (!live || live.get() == op) cache_.erase(it);
  }
}

void ResourceManager::EnsureFrameHook() {
  engine::Engine* e = engine::Engine::TryCurrent();
  // With no engine running there is nothing to attach to; the next new receiver tries again.
  if (!e) return;
  // One hook serves as long as its engine is current. After a change of engine, a new object is
  // made in the new one.
  if (hook_->object && hook_->engine == e) return;
  engine::GameObject* go = engine::GameObject::Create("ContentSystemUpdater");
  go->hideFlags = engine::HideFlags::HideAndDontSave;
  engine::DontDestroyOnLoad(go);
  go->AddComponent<ContentFrameHook>()->rm = this;
  hook_->object = engine::Ref<engine::GameObject>(go);
  hook_->engine = e;
}

void ResourceManager::AddUpdateReceiver(const std::shared_ptr<IUpdateReceiver>& receiver) {
  if (!receiver) return;
  for (const auto& w : updateReceivers_)
    if (w.lock() == receiver) return;
  // Held weakly: the caller must keep the receiver alive, and an expired one is dropped in a later
  // pass.
  updateReceivers_.push_back(receiver);
  EnsureFrameHook();
}

void ResourceManager::RemoveUpdateReceiver(IUpdateReceiver* receiver) {
  std::erase_if(updateReceivers_, [&](const auto& w) {
    auto r = w.lock();
    return !r || r.get() == receiver;
  });
}

void ResourceManager::Update(float unscaledDeltaTime) {
  // Receivers may add or remove others while they run, so the pass walks a copy. One added during
  // the pass gets its first call in the next.
  auto snapshot = updateReceivers_;
  for (const auto& w : snapshot) {
    auto r = w.lock();
    if (!r) continue;
    // A receiver removed by an earlier one in this pass is skipped.
    bool still =
        std::any_of(updateReceivers_.begin(), updateReceivers_.end(), [&](const auto& x) { return x.lock() == r; });
    if (still) r->Update(unscaledDeltaTime);
  }
  std::erase_if(updateReceivers_, [](const auto& w) { return w.expired(); });
}

// ---------------------------------------------------------------------------------------------
// ProviderOperation

ProviderOperation::ProviderOperation(ResourceManager* rm, std::shared_ptr<ResourceLocation> location,
                                     std::type_index type, IResourceProvider* provider)
    : rm_(rm), location_(std::move(location)), type_(type), provider_(provider) {}

void ProviderOperation::Start(std::vector<std::shared_ptr<ProviderOperation>> deps) {
  deps_ = std::move(deps);
  // Without dependencies the provider runs inside this call, so ProvideResource may return an
  // operation that is already done.
  if (deps_.empty()) return RunProvider();
  auto self = std::static_pointer_cast<ProviderOperation>(shared_from_this());
  // Set to the full count before any handler is added, because a finished dependency calls its
  // handler at once. With two finished ones it goes from 2 to 1 to 0, and only the second call
  // goes on.
  auto pending = std::make_shared<size_t>(deps_.size());
  // The handlers refer to this operation weakly. A strong pointer would form a cycle, since the
  // operation owns its dependencies and they own the handlers.
  std::weak_ptr<ProviderOperation> weak = self;
  for (const auto& d : deps_) {
    d->OnCompleted([weak, pending](Operation&) {
      if (--*pending > 0) return;
      auto op = weak.lock();
      if (!op || op->IsDone()) return;
      for (const auto& dep : op->deps_)
        if (dep->Status() != AsyncOperationStatus::Succeeded) {
          op->Complete(false, std::make_exception_ptr(RemoteProviderException(
                                  "Dependency failed to load: " + dep->ErrorMessage(), dep->Location())));
          return;
        }
      op->RunProvider();
    });
  }
}

void ProviderOperation::RunProvider() {
  if (provided_ || IsDone()) return;
  // Besides limiting Provide to one call, this flag tells Destroy that the provider has something
  // to release and lets a wait use the provider's callback.
  provided_ = true;
  try {
    provider_->Provide(ProvideHandle(std::static_pointer_cast<ProviderOperation>(shared_from_this())));
  } catch (...) {
    // An exception from the provider becomes the load's failure. If the handle was completed
    // before the throw, Complete returns early and the first outcome stands.
    Complete(false, std::current_exception());
  }
}

float ProviderOperation::PercentComplete() const {
  if (IsDone()) return 1.0f;
  float total = 0;
  int parts = 0;
  for (const auto& d : deps_) {
    total += d->PercentComplete();
    ++parts;
  }
  // The load itself counts as one part beside each dependency. With one finished dependency and
  // own progress of 0.5, the result is (1.0 + 0.5) / 2 = 0.75.
  total += progress_ ? progress_() : 0.0f;
  ++parts;
  return total / static_cast<float>(parts);
}

DownloadStatus ProviderOperation::GetDownloadStatus() const {
  DownloadStatus s;
  for (const auto& d : deps_) {
    DownloadStatus ds = d->GetDownloadStatus();
    s.TotalBytes += ds.TotalBytes;
    s.DownloadedBytes += ds.DownloadedBytes;
  }
  if (downloadStatus_) {
    DownloadStatus own = downloadStatus_();
    s.TotalBytes += own.TotalBytes;
    s.DownloadedBytes += own.DownloadedBytes;
  }
  s.IsDone = IsDone();
  // A finished load reports everything as downloaded: with 40 of 100 bytes counted, it gives 100
  // of 100, so Percent() is 1.
  if (s.IsDone) s.DownloadedBytes = s.TotalBytes;
  return s;
}

bool ProviderOperation::InvokeWaitForCompletion() {
  // Completions reached from the callbacks below may drop the last reference, and members are
  // still read after them.
  auto self = shared_from_this();
  for (const auto& d : deps_)
    if (!d->IsDone()) d->InvokeWaitForCompletion();
  // Checked after the dependencies have advanced: the last one to finish starts the provider,
  // which may set provided_ and the callback within this same step. The callback's return value is
  // not used; only IsDone() decides.
  if (!IsDone() && provided_ && waitForCompletion_) waitForCompletion_();
  return IsDone();
}

void ProviderOperation::Destroy() {
  if (provider_ && provided_) {
    try {
      // Also called for a load that failed after Provide began, so a provider must accept an empty
      // result here.
      provider_->Release(location_.get(), result_);
    } catch (const std::exception& e) {
      // Logged rather than passed on, so that the dependencies below are still released.
      engine::Debug::LogException(e);
    }
  }
  // The result and callbacks go before the dependencies, since an asset or a callback may rely on
  // a bundle that a dependency holds.
  result_.reset();
  progress_ = nullptr;
  downloadStatus_ = nullptr;
  waitForCompletion_ = nullptr;
  auto deps = std::move(deps_);
  deps_.clear();
  for (auto& d : deps) d->Release();
  // Out of the cache now, so the manager's end would not reach it: it holds the manager no more.
  if (auto* rm = std::exchange(rm_, nullptr)) rm->Forget(this);
}

}  // namespace content
