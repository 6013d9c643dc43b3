// The content system.
//
// [SECTION] helpers: files, placeholders
// [SECTION] catalog parsing
// [SECTION] operations: deferred task, catalog load, update check, catalog update, group, asset
// [SECTION] ContentSystem
#include "platform/content/ContentSystem.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/content/ContentHash.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/DurableFile.h"
#include "platform/engine/Engine.h"
#include "platform/engine/JsonReader.h"
#include "platform/engine/SafeName.h"
#include "platform/engine/WebRequest.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace content {

ContentSystemImpl* ContentSystem::m_Instance = nullptr;

// ---------------------------------------------------------------------------------------------
// [SECTION] helpers

namespace {

// The whole of a regular file; the error names the path and the cause.
std::string ReadWholeFile(const std::string& path) { return engine::ReadRegularFile(path); }

// Writes a whole file durably (temporary file beside it, synced, renamed, folder synced).
void WriteWholeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  engine::WriteFileDurably(path, bytes);
}

std::string Trim(std::string s) {
  auto ws = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && ws(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// The last path segment of an address, without query or fragment.
std::string FileNameOfUrl(const std::string& url) {
  std::string u = url.substr(0, url.find_first_of("?#"));
  size_t slash = u.find_last_of('/');
  return slash == std::string::npos ? u : u.substr(slash + 1);
}

bool IsLocalPath(const std::string& p) { return !ResourceManagerConfig::ShouldPathUseWebRequest(p); }

std::string LocalPathOf(const std::string& p) {
  if (p.rfind("file://", 0) == 0) return p.substr(7);
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] catalog parsing

ParsedCatalog ParseCatalog(const std::string& text, const std::string& source) {
  auto fail = [&](const std::string& what) -> std::runtime_error {
    return std::runtime_error(fmt::format("catalog '{}': {}", source, what));
  };
  json j;
  try {
    j = engine::ParseJson(text, fmt::format("catalog '{}'", source));
  } catch (const engine::JsonReadError& e) {
    throw std::runtime_error(e.what());
  }
  if (!j.is_object()) throw fail("not a JSON object");
  if (auto v = j.find("formatVersion"); v == j.end() || !v->is_number_integer() || v->get<int64_t>() != 1)
    throw fail("unknown formatVersion (expected 1)");
  auto str = [&](const json& o, const char* key, bool required, const std::string& where) -> std::string {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) {
      if (required) throw fail(fmt::format("{}: '{}' is missing", where, key));
      return {};
    }
    if (!it->is_string()) throw fail(fmt::format("{}: '{}' is not a text", where, key));
    return it->get<std::string>();
  };
  auto num = [&](const json& o, const char* key, int64_t fallback, const std::string& where) -> int64_t {
    auto it = o.find(key);
    if (it == o.end()) return fallback;
    if (!it->is_number_integer()) throw fail(fmt::format("{}: '{}' is not a whole number", where, key));
    return it->get<int64_t>();
  };
  auto flag = [&](const json& o, const char* key, const std::string& where) -> bool {
    auto it = o.find(key);
    if (it == o.end()) return false;
    if (!it->is_boolean()) throw fail(fmt::format("{}: '{}' is not true or false", where, key));
    return it->get<bool>();
  };

  ParsedCatalog out;
  std::string id = str(j, "locatorId", true, "catalog");
  if (id.empty()) throw fail("'locatorId' is empty");
  out.locator = std::make_shared<ResourceLocationMap>(id);
  out.remoteHash = ContentSystem::ExpandPlaceholders(str(j, "remoteHash", false, "catalog"));
  out.remoteCatalog = ContentSystem::ExpandPlaceholders(str(j, "remoteCatalog", false, "catalog"));
  if (auto it = j.find("providers"); it != j.end()) {
    if (!it->is_array()) throw fail("'providers' is not a list");
    for (const auto& p : *it) {
      if (!p.is_string()) throw fail("'providers' holds something other than a text");
      out.providers.push_back(p.get<std::string>());
    }
  }
  auto locs = j.find("locations");
  if (locs == j.end() || !locs->is_array()) throw fail("'locations' is missing or not a list");

  struct Raw {
    std::string primaryKey, internalId, provider, type;
    std::vector<std::string> keys, deps;
    std::shared_ptr<AssetBundleRequestOptions> options;
  };
  std::vector<Raw> raws;
  std::set<std::string> primaryKeys;
  for (size_t i = 0; i < locs->size(); ++i) {
    const json& l = (*locs)[i];
    std::string where = fmt::format("location {}", i);
    if (!l.is_object()) throw fail(where + ": not an object");
    Raw r;
    r.primaryKey = str(l, "primaryKey", true, where);
    where = fmt::format("location '{}'", r.primaryKey);
    if (r.primaryKey.empty()) throw fail(where + ": 'primaryKey' is empty");
    if (!primaryKeys.insert(r.primaryKey).second) throw fail(where + ": the primary key is used twice");
    r.internalId = ContentSystem::ExpandPlaceholders(str(l, "internalId", true, where));
    r.provider = str(l, "provider", true, where);
    r.type = str(l, "type", true, where);
    if (r.type != "Bundle" && r.type != "TextAsset") throw fail(fmt::format("{}: unknown type '{}'", where, r.type));
    for (const char* listKey : {"keys", "dependencies"}) {
      auto it = l.find(listKey);
      if (it == l.end()) continue;
      if (!it->is_array()) throw fail(fmt::format("{}: '{}' is not a list", where, listKey));
      for (const auto& k : *it) {
        if (!k.is_string()) throw fail(fmt::format("{}: '{}' holds something other than a text", where, listKey));
        (std::string(listKey) == "keys" ? r.keys : r.deps).push_back(k.get<std::string>());
      }
    }
    if (auto it = l.find("bundle"); it != l.end()) {
      if (!it->is_object()) throw fail(where + ": 'bundle' is not an object");
      auto o = std::make_shared<AssetBundleRequestOptions>();
      o->Hash = str(*it, "hash", false, where);
      o->BundleName = str(*it, "bundleName", true, where);
      // Names that later become parts of cache paths are checked here, before any path is formed.
      try {
        engine::RequireSafePathComponent(o->BundleName, "bundle name");
        if (!o->Hash.empty()) engine::RequireSafePathComponent(o->Hash, "bundle hash");
      } catch (const std::invalid_argument& e) {
        throw fail(fmt::format("{}: {}", where, e.what()));
      }
      int64_t crc = num(*it, "crc", 0, where);
      if (crc < 0 || crc > 0xffffffffLL) throw fail(where + ": 'crc' is not a 32-bit unsigned number");
      o->Crc = static_cast<uint32_t>(crc);
      auto small = [&](const char* key, int64_t fallback) {
        int64_t v = num(*it, key, fallback, where);
        if (v < -1 || v > 1000000) throw fail(fmt::format("{}: '{}' is out of range", where, key));
        return static_cast<int>(v);
      };
      o->Timeout = small("timeout", 0);
      o->RedirectLimit = small("redirectLimit", -1);
      o->RetryCount = small("retryCount", 0);
      o->AssetLoadMode = small("assetLoadMode", 0);
      o->BundleSize = num(*it, "bundleSize", 0, where);
      if (o->BundleSize < 0) throw fail(where + ": 'bundleSize' is negative");
      o->UseWebRequestForLocalBundles = flag(*it, "useWebRequestForLocalBundles", where);
      o->ClearOtherCachedVersionsWhenLoaded = flag(*it, "clearOtherCachedVersions", where);
      r.options = std::move(o);
    } else if (r.type == "Bundle") {
      throw fail(where + ": a bundle location needs 'bundle' options");
    }
    raws.push_back(std::move(r));
  }

  std::map<std::string, std::shared_ptr<ResourceLocation>> byKey;
  // Bundles first (dependencies of assets), then the rest; a dependency must be a bundle location.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& r : raws) {
      bool isBundle = r.type == "Bundle";
      if ((pass == 0) != isBundle) continue;
      LocationList deps;
      for (const auto& d : r.deps) {
        auto it = byKey.find(d);
        if (it == byKey.end())
          throw fail(fmt::format("location '{}': dependency '{}' is not a bundle location of the catalog", r.primaryKey, d));
        deps.push_back(it->second);
      }
      std::type_index type = isBundle ? std::type_index(typeid(IAssetBundleResource)) : std::type_index(typeid(engine::TextAsset));
      auto loc = std::make_shared<ResourceLocation>(r.primaryKey, r.internalId, r.provider, type, std::move(deps), r.options,
                                                    r.primaryKey);
      byKey[r.primaryKey] = loc;
      out.locator->Add(r.primaryKey, loc);
      for (const auto& k : r.keys)
        if (k != r.primaryKey) out.locator->Add(k, loc);
      out.locator->AddLocation(loc);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] operations

namespace {

// A text being fetched with a web request, handed to its receiver once: by the request's
// completion event, or by a synchronous wait that finds the request done first (inside a
// completion handler the events of other requests only run after it has returned).
class PendingFetch {
 public:
  PendingFetch(std::shared_ptr<engine::WebRequest> request, std::function<void(std::string, std::string)> done)
      : request_(std::move(request)), done_(std::move(done)) {}
  // Hands the text over when the request is done (isDone() advances the transfer).
  void Poll() {
    if (done_ && request_->isDone()) Deliver();
  }
  void Deliver() {
    if (!done_) return;
    auto done = std::move(done_);
    done_ = nullptr;
    std::shared_ptr<WebRequestResultInfo> result;
    if (WebRequestUtilities::RequestHasErrors(*request_, result)) {
      done({}, fmt::format("cannot download '{}': {}", request_->url(), result->ToString()));
    } else {
      done(request_->downloadHandler()->text(), {});
    }
    request_->Dispose();
  }
  // Drops the receiver unheard and stops the transfer (its completion event finds nothing to do).
  void Cancel() {
    done_ = nullptr;
    request_->Dispose();
  }

 private:
  std::shared_ptr<engine::WebRequest> request_;
  std::function<void(std::string, std::string)> done_;
};

// An operation whose body runs in a later frame (or at once when a caller waits for it).
template <typename T>
class DeferredOperation : public ResultOperation<T> {
 public:
  void Start(std::function<void(DeferredOperation&)> body) {
    body_ = std::move(body);
    std::weak_ptr<Operation> weak = this->shared_from_this();
    if (engine::Engine* e = engine::Engine::TryCurrent()) {
      e->PostToMainThread([weak] {
        if (auto op = std::static_pointer_cast<DeferredOperation>(weak.lock())) op->RunBody();
      });
    } else {
      RunBody();
    }
  }
  void Succeed(std::shared_ptr<T> result) {
    this->Result = std::move(result);
    this->Complete(true);
  }
  void Fail(std::exception_ptr e) { this->Complete(false, std::move(e)); }
  void Fail(const std::string& message) { Fail(std::make_exception_ptr(std::runtime_error(message))); }
  // A fetch the body waits on: a synchronous wait drives it (null: nothing to wait for).
  void WaitsOn(std::shared_ptr<PendingFetch> fetch) {
    if (fetch) fetches_.push_back(std::move(fetch));
  }
  // Ends the operation without running its body or its completion handlers, and stops its
  // fetches: the system the body works on has shut down.
  void Cancel() {
    if (this->IsDone()) return;
    ran_ = true;
    body_ = nullptr;
    auto fetches = std::move(fetches_);
    fetches_.clear();
    for (const auto& f : fetches) f->Cancel();
    this->Abandon(std::make_exception_ptr(std::runtime_error("the content system was shut down")));
  }

 protected:
  bool InvokeWaitForCompletion() override {
    RunBody();
    auto self = this->shared_from_this();
    auto fetches = fetches_;
    for (const auto& f : fetches) {
      if (this->IsDone()) break;
      f->Poll();
    }
    return this->IsDone();
  }
  void Destroy() override { fetches_.clear(); }

 private:
  void RunBody() {
    if (ran_ || this->IsDone()) return;
    ran_ = true;
    auto self = this->shared_from_this();
    auto body = std::move(body_);  // a Cancel from inside the body must not destroy it while it runs
    body_ = nullptr;
    try {
      body(*this);
    } catch (...) {
      Fail(std::current_exception());
    }
  }
  std::function<void(DeferredOperation&)> body_;
  bool ran_ = false;
  std::vector<std::shared_ptr<PendingFetch>> fetches_;
};

// A deferred operation whose body works on impl: Shutdown cancels it while it runs, so neither
// the body nor a fetch that arrives later touches the freed instance or calls the caller.
template <typename T>
std::shared_ptr<DeferredOperation<T>> TrackedOperation(ContentSystemImpl& impl) {
  auto op = std::make_shared<DeferredOperation<T>>();
  std::weak_ptr<DeferredOperation<T>> weak = op;
  impl.TrackRunning(op, [weak] {
    if (auto o = weak.lock()) o->Cancel();
  });
  return op;
}

template <typename T>
Handle<T> Completed(std::shared_ptr<T> result, bool ok, const std::string& error, bool autoRelease) {
  auto op = std::make_shared<DeferredOperation<T>>();
  if (autoRelease) op->SetAutoRelease();
  op->Start([result, ok, error](DeferredOperation<T>& self) {
    if (ok) self.Succeed(result);
    else self.Fail(error);
  });
  return Handle<T>(op);
}

// Fetches a text from a local path (done is called at once, and null is returned) or a web
// address (done is called on the main thread; the fetch is returned for synchronous waits). A
// body longer than maxBytes fails the fetch; the request keeps its default stall limit, and the
// resource manager's web-request override hook sees it before it is sent.
std::shared_ptr<PendingFetch> FetchText(const std::string& pathOrUrl, uint64_t maxBytes,
                                        std::function<void(std::string, std::string)> done) {
  if (IsLocalPath(pathOrUrl)) {
    std::string text, error;
    try {
      text = ReadWholeFile(LocalPathOf(pathOrUrl));
    } catch (const std::exception& e) {
      error = e.what();
    }
    done(std::move(text), std::move(error));
    return nullptr;
  }
  auto req = engine::WebRequest::Get(pathOrUrl);
  req->maxDownloadBytes = maxBytes;
  if (ResourceManager* rm = ContentSystem::ResourceManagerOrNull(); rm && rm->WebRequestOverride) rm->WebRequestOverride(*req);
  auto fetch = std::make_shared<PendingFetch>(req, std::move(done));
  req->SendWebRequest()->AddCompleted([fetch](engine::AsyncOperation&) { fetch->Deliver(); });
  return fetch;
}

// Waits for several provider operations; holds one reference of each until released.
class GroupOperation final : public ResultOperation<void> {
 public:
  void Start(std::vector<std::shared_ptr<ProviderOperation>> ops) {
    ops_ = std::move(ops);
    if (ops_.empty()) return Complete(true);
    auto pending = std::make_shared<size_t>(ops_.size());
    std::weak_ptr<Operation> weak = shared_from_this();
    for (const auto& o : ops_)
      o->OnCompleted([weak, pending](Operation&) {
        if (--*pending > 0) return;
        auto self = std::static_pointer_cast<GroupOperation>(weak.lock());
        if (!self) return;
        for (const auto& x : self->ops_)
          if (x->Status() != AsyncOperationStatus::Succeeded) return self->Complete(false, x->OperationException());
        self->Complete(true);
      });
  }
  float PercentComplete() const override {
    if (IsDone() || ops_.empty()) return 1.0f;
    float t = 0;
    for (const auto& o : ops_) t += o->PercentComplete();
    return t / static_cast<float>(ops_.size());
  }
  DownloadStatus GetDownloadStatus() const override {
    DownloadStatus s;
    for (const auto& o : ops_) {
      auto d = o->GetDownloadStatus();
      s.TotalBytes += d.TotalBytes;
      s.DownloadedBytes += d.DownloadedBytes;
    }
    s.IsDone = IsDone();
    if (s.IsDone) s.DownloadedBytes = s.TotalBytes;
    return s;
  }

 protected:
  bool InvokeWaitForCompletion() override {
    auto self = shared_from_this();
    for (const auto& o : ops_)
      if (!o->IsDone()) static_cast<Operation&>(*o).WaitForCompletion();
    return IsDone();
  }
  void Destroy() override {
    auto ops = std::move(ops_);
    ops_.clear();
    for (auto& o : ops) o->Release();
  }

 private:
  std::vector<std::shared_ptr<ProviderOperation>> ops_;
};

// The load of one asset: its provider operation and the asset it produced.
class AssetOperation final : public ResultOperation<engine::TextAsset> {
 public:
  void Start(std::shared_ptr<ProviderOperation> op) {
    op_ = std::move(op);
    std::weak_ptr<Operation> weak = shared_from_this();
    op_->OnCompleted([weak](Operation& done) {
      auto self = std::static_pointer_cast<AssetOperation>(weak.lock());
      if (!self) return;
      auto& p = static_cast<ProviderOperation&>(done);
      if (p.Status() == AsyncOperationStatus::Succeeded) {
        if (const auto* a = std::any_cast<std::shared_ptr<engine::TextAsset>>(&p.ResultObject())) self->Result = *a;
      }
      if (self->Result) {
        if (ContentSystem::ResourceManagerOrNull())
          ContentSystem::RememberAsset(self->Result.get(), self);
        self->Complete(true);
      } else {
        self->Complete(false, p.OperationException() ? p.OperationException()
                                                     : std::make_exception_ptr(std::runtime_error("the asset did not load")));
      }
    });
  }
  float PercentComplete() const override { return IsDone() ? 1.0f : (op_ ? op_->PercentComplete() : 0.0f); }
  DownloadStatus GetDownloadStatus() const override { return op_ ? op_->GetDownloadStatus() : DownloadStatus{0, 0, IsDone()}; }

 protected:
  bool InvokeWaitForCompletion() override {
    auto self = shared_from_this();
    if (op_ && !op_->IsDone()) static_cast<Operation&>(*op_).WaitForCompletion();
    return IsDone();
  }
  void Destroy() override {
    ContentSystem::ForgetAsset(Result.get(), this);
    if (op_) op_->Release();
    op_.reset();
  }

 private:
  std::shared_ptr<ProviderOperation> op_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] ContentSystem

ContentSystemImpl::ContentSystemImpl() : m_ResourceManager(std::make_unique<ResourceManager>()) {}
ContentSystemImpl::~ContentSystemImpl() = default;

void ContentSystemImpl::TrackRunning(const std::shared_ptr<Operation>& op, std::function<void()> cancel) {
  std::erase_if(m_Running, [](const auto& r) {
    auto live = r.first.lock();
    return !live || live->IsDone();
  });
  m_Running.emplace_back(op, std::move(cancel));
}

void ContentSystemImpl::CancelRunning() {
  auto running = std::move(m_Running);
  m_Running.clear();
  for (const auto& [weak, cancel] : running)
    if (auto op = weak.lock(); op && !op->IsDone()) cancel();
}

void ContentSystemImpl::AddLocator(ResourceLocatorInfo info) {
  for (auto& existing : m_ResourceLocators)
    if (existing.Locator->LocatorId() == info.Locator->LocatorId()) {
      existing = std::move(info);
      return;
    }
  m_ResourceLocators.push_back(std::move(info));
}

ContentSystemImpl& ContentSystem::Impl() {
  if (!m_Instance) m_Instance = new ContentSystemImpl();
  return *m_Instance;
}

std::string ContentSystem::RuntimePath() { return engine::Application::contentRuntimePath(); }
std::string ContentSystem::ContentDataPath() {
  return (fs::path(engine::Application::persistentDataPath()) / kContentDataFolderName).string();
}

ResourceManager* ContentSystem::ResourceManagerOrNull() { return m_Instance ? m_Instance->m_ResourceManager.get() : nullptr; }
ResourceManager& ContentSystem::GetResourceManager() { return Impl().Rm(); }
bool ContentSystem::IsInitialized() { return m_Instance && m_Instance->m_Initialized; }

namespace {

// Reads and parses one catalog file and registers its locator with the system.
std::shared_ptr<IResourceLocator> RegisterCatalog(ContentSystemImpl& impl, const std::string& source, const std::string& text,
                                                  std::string localHash,
                                                  const std::function<void(ResourceLocatorInfo)>& add) {
  ParsedCatalog parsed = ParseCatalog(text, source);
  ResourceManager& rm = impl.Rm();
  for (const auto& id : parsed.providers) {
    if (rm.GetResourceProvider(id)) continue;
    if (auto p = ProviderFactory::Make(id)) rm.AddProvider(std::move(p));
    else engine::Debug::LogWarning(fmt::format("catalog '{}' names the unknown provider '{}'", source, id));
  }
  std::shared_ptr<ResourceLocation> hashLoc, catalogLoc;
  const std::string& id = parsed.locator->LocatorId();
  if (!parsed.remoteHash.empty()) {
    std::string name = id == ContentSystem::kMainCatalogId ? ContentSystem::kMainCatalogRemoteHashName : id + "RemoteHash";
    hashLoc = std::make_shared<ResourceLocation>(name, parsed.remoteHash, "TextDataProvider", typeid(std::string));
  }
  if (!parsed.remoteCatalog.empty())
    catalogLoc = std::make_shared<ResourceLocation>(id + "RemoteCatalog", parsed.remoteCatalog, "ContentCatalogProvider",
                                                    typeid(IResourceLocator));
  std::shared_ptr<IResourceLocator> locator = parsed.locator;
  add(ResourceLocatorInfo(locator, Trim(std::move(localHash)), catalogLoc, hashLoc));
  return locator;
}

std::string ReadHashBeside(const std::string& catalogPath) {
  std::error_code ec;
  std::string h = HashPathOf(catalogPath);
  if (!fs::exists(h, ec)) return {};
  try {
    return ReadWholeFile(h);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

// Friend access for the operations in this file.
void ContentSystem::RememberAsset(engine::TextAsset* asset, const std::shared_ptr<Operation>& op) {
  if (!m_Instance || !asset) return;
  m_Instance->m_AssetLoads.emplace_back(asset, op);
}

void ContentSystem::ForgetAsset(engine::TextAsset* asset, const Operation* op) {
  if (!m_Instance || !asset) return;
  // Loads of one location share the asset object: only this load's entry goes (and any expired).
  std::erase_if(m_Instance->m_AssetLoads, [&](const auto& e) {
    auto live = e.second.lock();
    return !live || (e.first == asset && live.get() == op);
  });
}

Handle<IResourceLocator> ContentSystem::InitializeAsync(bool autoReleaseHandle) {
  ContentSystemImpl& impl = Impl();
  auto op = TrackedOperation<IResourceLocator>(impl);
  if (autoReleaseHandle) op->SetAutoRelease();
  op->Start([&impl](DeferredOperation<IResourceLocator>& self) {
    if (impl.m_Initialized) {
      std::shared_ptr<IResourceLocator> main;
      for (const auto& i : impl.m_ResourceLocators)
        if (i.Locator->LocatorId() == kMainCatalogId) main = i.Locator;
      return self.Succeed(main);
    }
    std::string settingsPath = (fs::path(RuntimePath()) / kSettingsFileName).string();
    json settings;
    try {
      settings = engine::ParseJson(ReadWholeFile(settingsPath), "content settings");
    } catch (const std::exception& e) {
      return self.Fail(fmt::format("cannot read the content settings '{}': {}", settingsPath, e.what()));
    }
    auto catalogs = settings.find("catalogs");
    if (!settings.is_object() || catalogs == settings.end() || !catalogs->is_array())
      return self.Fail(fmt::format("content settings '{}': 'catalogs' is missing or not a list", settingsPath));
    impl.m_Initialized = true;
    std::shared_ptr<IResourceLocator> first;
    std::string errors;
    for (const auto& c : *catalogs) {
      std::string fileName = c.is_string() ? c.get<std::string>() : std::string();
      if (!engine::IsSafePathComponent(fileName)) {
        errors += fmt::format("content settings '{}': catalog file name '{}' cannot be used in a path; ", settingsPath, fileName);
        continue;
      }
      std::string local = (fs::path(ContentDataPath()) / fileName).string();
      // Only a regular file counts as the content data folder's copy; anything else in its place
      // (a folder, say) is passed over for the package's, as a missing one is.
      std::error_code ec;
      std::string path = fs::is_regular_file(local, ec) ? local : (fs::path(RuntimePath()) / fileName).string();
      if (path != local && fs::symlink_status(local, ec).type() != fs::file_type::not_found && !ec)
        engine::Debug::LogWarning(fmt::format("Content system initialisation: '{}' is not a regular file; the package's "
                                              "catalog '{}' is read instead",
                                              local, path));
      try {
        auto loc = RegisterCatalog(impl, path, ReadWholeFile(path), ReadHashBeside(path),
                                   [&impl](ResourceLocatorInfo info) { impl.AddLocator(std::move(info)); });
        if (!first) first = loc;
      } catch (const std::exception& e) {
        errors += std::string(e.what()) + "; ";
      }
    }
    if (!errors.empty()) {
      engine::Debug::LogError("Content system initialisation: " + errors);
      return self.Fail(errors);
    }
    self.Succeed(first);
  });
  return Handle<IResourceLocator>(op);
}

Handle<IResourceLocator> ContentSystem::LoadContentCatalogAsync(const std::string& path, bool autoReleaseHandle) {
  ContentSystemImpl& impl = Impl();
  auto op = TrackedOperation<IResourceLocator>(impl);
  if (autoReleaseHandle) op->SetAutoRelease();
  op->Start([&impl, path](DeferredOperation<IResourceLocator>& self) {
    std::weak_ptr<Operation> weak = self.shared_from_this();
    self.WaitsOn(FetchText(path, kMaxCatalogBytes, [&impl, path, weak](std::string text, std::string error) {
      auto s = std::static_pointer_cast<DeferredOperation<IResourceLocator>>(weak.lock());
      if (!s) return;
      if (!error.empty()) {
        engine::Debug::LogError(fmt::format("Catalog '{}' not loaded: {}", path, error));
        return s->Fail(error);
      }
      std::string hash = IsLocalPath(path) ? ReadHashBeside(LocalPathOf(path)) : std::string();
      std::shared_ptr<IResourceLocator> loc;
      try {
        loc = RegisterCatalog(impl, path, text, hash, [&impl](ResourceLocatorInfo info) { impl.AddLocator(std::move(info)); });
      } catch (const std::exception& e) {
        engine::Debug::LogError(fmt::format("Catalog '{}' not loaded: {}", path, e.what()));
        return s->Fail(std::current_exception());
      } catch (...) {
        engine::Debug::LogError(fmt::format("Catalog '{}' not loaded: unknown error", path));
        return s->Fail(std::current_exception());
      }
      s->Succeed(loc);
    }));
  });
  return Handle<IResourceLocator>(op);
}

std::vector<std::shared_ptr<IResourceLocator>> ContentSystem::ResourceLocators() {
  std::vector<std::shared_ptr<IResourceLocator>> out;
  if (m_Instance)
    for (const auto& i : m_Instance->m_ResourceLocators) out.push_back(i.Locator);
  return out;
}

std::vector<ResourceLocatorInfo> ContentSystem::ResourceLocatorInfos() {
  return m_Instance ? m_Instance->m_ResourceLocators : std::vector<ResourceLocatorInfo>{};
}

void ContentSystem::ClearResourceLocators() {
  if (m_Instance) m_Instance->m_ResourceLocators.clear();
}

Handle<std::vector<std::string>> ContentSystem::CheckForCatalogUpdates(bool autoReleaseHandle) {
  ContentSystemImpl& impl = Impl();
  auto op = TrackedOperation<std::vector<std::string>>(impl);
  if (autoReleaseHandle) op->SetAutoRelease();
  op->Start([&impl](DeferredOperation<std::vector<std::string>>& self) {
    struct State {
      size_t pending = 0;
      std::vector<std::pair<std::string, std::string>> remote;  // id, remote hash
      std::string errors;
    };
    auto state = std::make_shared<State>();
    std::vector<std::pair<std::string, std::string>> checks;  // id, url
    for (const auto& i : impl.m_ResourceLocators)
      if (i.HashLocation() && !i.HashLocation()->InternalId().empty())
        checks.emplace_back(i.Locator->LocatorId(), i.HashLocation()->InternalId());
    std::weak_ptr<Operation> weak = self.shared_from_this();
    auto finish = [&impl, state, weak] {
      auto s = std::static_pointer_cast<DeferredOperation<std::vector<std::string>>>(weak.lock());
      if (!s) return;
      if (!state->errors.empty()) return s->Fail(std::make_exception_ptr(RemoteProviderException(state->errors)));
      auto ids = std::make_shared<std::vector<std::string>>();
      for (const auto& [id, hash] : state->remote)
        for (auto& info : impl.m_ResourceLocators)
          if (info.Locator->LocatorId() == id && info.LocalHash != hash) {
            info.ContentUpdateAvailable = true;
            ids->push_back(id);
          }
      s->Succeed(ids);
    };
    if (checks.empty()) return finish();
    state->pending = checks.size();
    for (const auto& check : checks) {
      self.WaitsOn(FetchText(check.second, kMaxHashBytes, [state, id = check.first, finish](std::string text, std::string error) {
        if (!error.empty()) state->errors += (state->errors.empty() ? "" : "\n") + error;
        else state->remote.emplace_back(id, Trim(text));
        if (--state->pending == 0) finish();
      }));
    }
  });
  return Handle<std::vector<std::string>>(op);
}

Handle<std::vector<std::shared_ptr<IResourceLocator>>> ContentSystem::UpdateCatalogs(std::vector<std::string> ids,
                                                                                    bool autoReleaseHandle) {
  using Result = std::vector<std::shared_ptr<IResourceLocator>>;
  ContentSystemImpl& impl = Impl();
  auto op = TrackedOperation<Result>(impl);
  if (autoReleaseHandle) op->SetAutoRelease();
  op->Start([&impl, ids](DeferredOperation<Result>& self) mutable {
    if (ids.empty())
      for (const auto& i : impl.m_ResourceLocators)
        if (i.ContentUpdateAvailable) ids.push_back(i.Locator->LocatorId());
    struct Item {
      std::string id, catalogUrl, hashUrl, fileName, catalogText, hashText;
    };
    auto items = std::make_shared<std::vector<Item>>();
    for (const auto& id : ids) {
      auto it = std::find_if(impl.m_ResourceLocators.begin(), impl.m_ResourceLocators.end(),
                             [&](const ResourceLocatorInfo& i) { return i.Locator->LocatorId() == id; });
      if (it == impl.m_ResourceLocators.end()) return self.Fail(fmt::format("catalog '{}' is not loaded", id));
      if (!it->CatalogLocation || !it->HashLocation())
        return self.Fail(fmt::format("catalog '{}' has no remote copy", id));
      Item item{id, it->CatalogLocation->InternalId(), it->HashLocation()->InternalId(),
                FileNameOfUrl(it->CatalogLocation->InternalId()), {}, {}};
      if (!engine::IsSafePathComponent(item.fileName) || item.fileName.size() < 6 ||
          item.fileName.compare(item.fileName.size() - 5, 5, ".json") != 0)
        return self.Fail(fmt::format("catalog '{}': remote file name '{}' cannot be used in a path", id, item.fileName));
      items->push_back(std::move(item));
    }
    std::weak_ptr<Operation> weak = self.shared_from_this();
    auto errors = std::make_shared<std::string>();
    auto pending = std::make_shared<size_t>(items->size() * 2);
    auto finish = [&impl, items, errors, weak] {
      auto s = std::static_pointer_cast<DeferredOperation<Result>>(weak.lock());
      if (!s) return;
      if (!errors->empty()) {
        engine::Debug::LogError("Catalog update refused: " + *errors);
        return s->Fail(std::make_exception_ptr(RemoteProviderException(*errors)));
      }
      // Every catalog is checked before anything is written or replaced: its text, its
      // identifier, and that the hash downloaded beside it is the content hash of its bytes (a
      // pair that does not belong together would be taken as up to date at the next check).
      std::vector<ParsedCatalog> parsed;
      try {
        for (const auto& it : *items) parsed.push_back(ParseCatalog(it.catalogText, it.catalogUrl));
        for (size_t k = 0; k < items->size(); ++k)
          if (parsed[k].locator->LocatorId() != (*items)[k].id)
            throw std::runtime_error(fmt::format("catalog '{}': the downloaded catalog is '{}'", (*items)[k].catalogUrl,
                                                 parsed[k].locator->LocatorId()));
        for (const auto& it : *items) {
          std::string promised = Trim(it.hashText), actual = ContentHashText(it.catalogText);
          if (promised != actual)
            throw std::runtime_error(fmt::format("catalog '{}' does not match its hash file '{}': the file says '{}', the "
                                                 "catalog's content hash is '{}'",
                                                 it.catalogUrl, it.hashUrl, promised, actual));
        }
        fs::path dir = ContentSystem::ContentDataPath();
        for (const auto& it : *items) {
          fs::path json = dir / it.fileName;
          WriteWholeFile(json, it.catalogText);
          WriteWholeFile(HashPathOf(json.string()), it.hashText);
        }
      } catch (const std::exception& e) {
        engine::Debug::LogError(std::string("Catalog update refused: ") + e.what());
        return s->Fail(std::current_exception());
      } catch (...) {
        engine::Debug::LogError("Catalog update refused: unknown error");
        return s->Fail(std::current_exception());
      }
      auto result = std::make_shared<Result>();
      for (const auto& it : *items)
        result->push_back(RegisterCatalog(impl, it.catalogUrl, it.catalogText, it.hashText,
                                          [&impl](ResourceLocatorInfo info) { impl.AddLocator(std::move(info)); }));
      s->Succeed(result);
    };
    if (items->empty()) return finish();
    for (size_t k = 0; k < items->size(); ++k) {
      auto take = [items, errors, pending, finish, k](bool isHash) {
        return [items, errors, pending, finish, k, isHash](std::string text, std::string error) {
          if (!error.empty()) *errors += (errors->empty() ? "" : "\n") + error;
          else (isHash ? (*items)[k].hashText : (*items)[k].catalogText) = std::move(text);
          if (--*pending == 0) finish();
        };
      };
      self.WaitsOn(FetchText((*items)[k].catalogUrl, kMaxCatalogBytes, take(false)));
      self.WaitsOn(FetchText((*items)[k].hashUrl, kMaxHashBytes, take(true)));
    }
  });
  return Handle<Result>(op);
}

namespace {

// The locations that keys name, merged by mode, in first-seen order.
LocationList LocationsOf(const ContentSystemImpl& impl, const std::vector<std::string>& keys, MergeMode mode,
                         const std::vector<ResourceLocatorInfo>& infos) {
  (void)impl;
  LocationList merged;
  std::set<std::string> seen;
  bool first = true;
  for (const auto& key : keys) {
    LocationList found;
    for (const auto& i : infos)
      for (auto& l : i.Locator->Locate(key)) found.push_back(l);
    if (found.empty()) continue;
    if (mode == MergeMode::Intersection && !first) {
      std::set<std::string> here;
      for (const auto& l : found) here.insert(l->CacheKey());
      std::erase_if(merged, [&](const auto& l) { return !here.count(l->CacheKey()); });
    } else if (mode == MergeMode::Union || first) {
      for (auto& l : found)
        if (seen.insert(l->CacheKey()).second) merged.push_back(l);
    }
    first = false;
    if (mode == MergeMode::UseFirst || mode == MergeMode::None) break;
  }
  return merged;
}

// The bundle locations that loading these locations needs.
LocationList BundlesOf(const LocationList& locations) {
  LocationList out;
  std::set<std::string> seen;
  auto add = [&](const std::shared_ptr<ResourceLocation>& l) {
    if (l->BundleOptions() && seen.insert(l->CacheKey()).second) out.push_back(l);
  };
  for (const auto& l : locations) {
    add(l);
    for (const auto& d : l->Dependencies()) add(d);
  }
  return out;
}

}  // namespace

Handle<int64_t> ContentSystem::GetDownloadSizeAsync(const std::vector<std::string>& keys) {
  ContentSystemImpl& impl = Impl();
  int64_t total = 0;
  for (const auto& b : BundlesOf(LocationsOf(impl, keys, MergeMode::Union, impl.m_ResourceLocators)))
    total += b->BundleOptions()->ComputeSize(*b, &impl.Rm());
  return Completed(std::make_shared<int64_t>(total), true, {}, false);
}

OperationHandle ContentSystem::DownloadDependenciesAsync(const std::vector<std::string>& keys, MergeMode mode,
                                                         bool autoReleaseHandle) {
  ContentSystemImpl& impl = Impl();
  auto op = std::make_shared<GroupOperation>();
  if (autoReleaseHandle) op->SetAutoRelease();
  LocationList locations = LocationsOf(impl, keys, mode, impl.m_ResourceLocators);
  if (locations.empty()) {
    std::string list;
    for (const auto& k : keys) list += (list.empty() ? "'" : ", '") + k + "'";
    auto failed = Completed<void>(nullptr, false, "Invalid keys: none of " + list + " names a location", autoReleaseHandle);
    return failed;
  }
  std::vector<std::shared_ptr<ProviderOperation>> ops;
  for (const auto& b : BundlesOf(locations)) ops.push_back(impl.Rm().ProvideResource(b));
  op->Start(std::move(ops));
  return OperationHandle(op);
}

Handle<engine::TextAsset> ContentSystem::LoadAssetAsync(const std::string& key) {
  ContentSystemImpl& impl = Impl();
  std::shared_ptr<ResourceLocation> location;
  for (const auto& i : impl.m_ResourceLocators) {
    for (const auto& l : i.Locator->Locate(key, std::type_index(typeid(engine::TextAsset)))) {
      location = l;
      break;
    }
    if (location) break;
  }
  if (!location)
    return Completed<engine::TextAsset>(nullptr, false, fmt::format("Invalid key '{}': no asset location has it", key), false);
  auto op = std::make_shared<AssetOperation>();
  op->Start(impl.Rm().ProvideResource(location, std::type_index(typeid(engine::TextAsset))));
  return Handle<engine::TextAsset>(op);
}

void ContentSystem::Release(const OperationHandle& handle) { handle.Release(); }

void ContentSystem::Release(const std::shared_ptr<engine::TextAsset>& asset) {
  if (!m_Instance || !asset) return;
  std::shared_ptr<Operation> load;
  for (const auto& [ptr, weak] : m_Instance->m_AssetLoads)
    if (ptr == asset.get())
      if (auto op = weak.lock(); op && !op->IsReleased()) {
        load = std::move(op);
        break;
      }
  if (load) {
    load->Release();  // may change the list; the loop is over
    return;
  }
  engine::Debug::LogWarning(fmt::format("Release of the asset '{}': no load of the content system holds it", asset->name));
}

Handle<bool> ContentSystem::CleanBundleCache(std::optional<std::vector<std::string>> catalogIds) {
  ContentSystemImpl& impl = Impl();
  std::set<std::pair<std::string, std::string>> referenced;
  for (const auto& i : impl.m_ResourceLocators) {
    if (catalogIds && std::find(catalogIds->begin(), catalogIds->end(), i.Locator->LocatorId()) == catalogIds->end()) continue;
    for (const auto& l : i.Locator->AllLocations())
      if (const auto* o = l->BundleOptions()) referenced.emplace(o->BundleName, o->Hash);
  }
  fs::path root = engine::Caching::currentCacheForWritingPath();
  std::error_code ec;
  bool ok = true;
  if (fs::is_directory(root, ec)) {
    for (const auto& nameDir : fs::directory_iterator(root, ec)) {
      if (!nameDir.is_directory(ec)) continue;
      std::string name = nameDir.path().filename().string();
      for (const auto& hashDir : fs::directory_iterator(nameDir.path(), ec))
        if (!referenced.count({name, hashDir.path().filename().string()})) {
          std::error_code rec;
          fs::remove_all(hashDir.path(), rec);
          if (rec) ok = false;
        }
      if (fs::is_empty(nameDir.path(), ec)) fs::remove(nameDir.path(), ec);
    }
  }
  return Completed(std::make_shared<bool>(ok), ok, ok ? "" : "some cached bundles could not be removed", true);
}

void ContentSystem::SetInternalIdTransform(std::function<std::string(const ResourceLocation&)> transform) {
  Impl().Rm().InternalIdTransformFunc = std::move(transform);
}

const std::function<std::string(const ResourceLocation&)>& ContentSystem::InternalIdTransformFunc() {
  return Impl().Rm().InternalIdTransformFunc;
}

void ContentSystem::RegisterStaticText(const std::string& name, std::function<std::string()> getter) {
  auto& v = Impl().m_StaticTexts;
  for (auto& [n, g] : v)
    if (n == name) {
      g = std::move(getter);
      return;
    }
  v.emplace_back(name, std::move(getter));
}

std::string ContentSystem::ExpandPlaceholders(const std::string& text) {
  if (!m_Instance || text.find('{') == std::string::npos) return text;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('{', i);
    if (open == std::string::npos) break;
    size_t close = text.find('}', open + 1);
    if (close == std::string::npos) break;
    std::string name = text.substr(open + 1, close - open - 1);
    out.append(text, i, open - i);
    auto it = std::find_if(m_Instance->m_StaticTexts.begin(), m_Instance->m_StaticTexts.end(),
                           [&](const auto& p) { return p.first == name; });
    if (it != m_Instance->m_StaticTexts.end() && it->second) out += it->second();
    else out.append(text, open, close - open + 1);
    i = close + 1;
  }
  out.append(text, i, std::string::npos);
  return out;
}

void ContentSystem::Shutdown() {
  // Loads, checks and updates still running end here, unheard: their bodies and fetches hold
  // the instance, which goes next.
  if (m_Instance) m_Instance->CancelRunning();
  delete m_Instance;
  m_Instance = nullptr;
  WebRequestQueue::Reset();
}

}  // namespace content
