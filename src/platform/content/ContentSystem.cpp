// The content system.
//
// [SECTION] helpers: files, placeholders
// [SECTION] catalog parsing
// [SECTION] operations: deferred task, catalog load, update check, catalog update, group, asset
// [SECTION] ContentSystem
#include "platform/content/ContentSystem.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/content/CatalogRules.h"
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

std::string TooLargeCatalog(const std::string& source, uint64_t size) {
  return fmt::format("catalog '{}': {} bytes, larger than the limit of {} bytes", source, size,
                     ContentSystem::kMaxCatalogBytes);
}

// A catalog file whole; one larger than the catalog limit is refused before it is read.
std::string ReadCatalogFile(const std::string& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec))
    if (uint64_t size = fs::file_size(path, ec); !ec && size > ContentSystem::kMaxCatalogBytes)
      throw std::runtime_error(TooLargeCatalog(path, size));
  return ReadWholeFile(path);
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
//
// A catalog is read with the JSON reader's event interface, never as one document tree (a tree
// of a catalog takes ten to twenty times the file's size): the catalog's own members are
// kept, and each location is gathered as a small tree of the members the checks read, checked
// and turned into its record at once. Members nobody reads are passed over unkept. Every check
// of the catalog is made as if on the whole document, in the same order: the text first (size,
// nesting, valid JSON), then the catalog's members, then the locations in file order, then
// their dependencies.

namespace {

// One location as read, before the dependencies are resolved.
struct RawLocation {
  std::string primaryKey, internalId, provider;
  bool isBundle = false;  // type "Bundle", else "TextAsset"
  std::vector<std::string> keys, deps;
  std::shared_ptr<AssetBundleRequestOptions> options;
};

// Receives the reader's events and keeps what the checks need.
class CatalogEvents {
 public:
  using Fail = std::function<std::runtime_error(const std::string&)>;
  explicit CatalogEvents(Fail fail) : fail_(std::move(fail)) {}

  // The JSON reader's event interface.
  bool null() { return Value(nullptr); }
  bool boolean(bool v) { return Value(v); }
  bool number_integer(json::number_integer_t v) { return Value(v); }
  bool number_unsigned(json::number_unsigned_t v) { return Value(v); }
  bool number_float(json::number_float_t v, const std::string&) { return Value(v); }
  bool string(json::string_t& v) { return Value(std::move(v)); }
  bool binary(json::binary_t&) { return Value(nullptr); }
  bool start_object(std::size_t) { return Open(json::object()); }
  bool start_array(std::size_t) { return Open(json::array()); }
  bool key(json::string_t& k) {
    frames_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const json::exception& e) {
    parseError_ = e.what();
    return false;
  }

  const std::optional<std::string>& parseError() const { return parseError_; }
  // The document's value when it is not an object (then nothing else was kept).
  bool rootIsObject() const { return rootIsObject_; }
  // The catalog's own members that the checks read.
  const json& top() const { return top_; }
  // Whether the last "locations" member is a list; its locations; the first failure among them.
  bool hasLocations() const { return hasLocations_; }
  std::deque<RawLocation>& locations() { return raws_; }
  // Drops what only the reading needed (the primary keys seen), before the locations are made.
  void EndReading() { primaryKeys_ = {}; }
  const std::optional<std::runtime_error>& locationError() const { return locationError_; }

 private:
  // What a container being read is, and so what of its members is kept.
  enum class Role {
    Drop,       // nothing
    Top,        // the catalog object: its own members, and the locations list
    Locations,  // the locations list: each element is gathered and checked
    Location,   // a location object being gathered: the members the checks read
    Bundle,     // a location's bundle options: the members the checks read
    List,       // a list of texts: its elements (containers in it as empty ones)
  };
  struct Frame {
    Role role;
    json* node;         // where kept members go (null for Drop and Locations)
    std::string key;    // the member whose value comes next (objects)
    bool ends = false;  // the element of the locations list ends with this container
  };
  // How a value arriving in the current frame is kept.
  enum class Keep { Drop, Shallow, Location, Bundle, List, Locations };

  Keep KeepOf(bool isObject, bool isArray) const {
    if (frames_.empty()) return Keep::Shallow;  // the document itself (an object becomes Top)
    const Frame& f = frames_.back();
    auto in = [&](std::initializer_list<const char*> names) {
      for (const char* n : names)
        if (f.key == n) return true;
      return false;
    };
    switch (f.role) {
      case Role::Top:
        if (f.key == "locations") return Keep::Locations;
        if (f.key == "providers") return isArray ? Keep::List : Keep::Shallow;
        return in({"formatVersion", "locatorId", "remoteHash", "remoteCatalog"}) ? Keep::Shallow : Keep::Drop;
      case Role::Locations:
        if (locationError_) return Keep::Drop;  // the first failure is the one reported
        return isObject ? Keep::Location : Keep::Shallow;
      case Role::Location:
        if (f.key == "keys" || f.key == "dependencies") return isArray ? Keep::List : Keep::Shallow;
        if (f.key == "bundle") return isObject ? Keep::Bundle : Keep::Shallow;
        return in({"primaryKey", "internalId", "provider", "type"}) ? Keep::Shallow : Keep::Drop;
      case Role::Bundle:
        return in({"hash", "bundleName", "crc", "timeout", "redirectLimit", "retryCount", "assetLoadMode", "bundleSize",
                   "useWebRequestForLocalBundles", "clearOtherCachedVersions"})
                   ? Keep::Shallow
                   : Keep::Drop;
      case Role::List: return Keep::Shallow;
      case Role::Drop: return Keep::Drop;
    }
    return Keep::Drop;
  }

  // Puts a kept value into the current frame's container (a later member of the same name
  // replaces an earlier one, as in a document tree); returns where it lies.
  json* Place(json value) {
    Frame& f = frames_.back();
    if (f.node->is_object()) {
      json& slot = (*f.node)[f.key];
      slot = std::move(value);
      return &slot;
    }
    f.node->push_back(std::move(value));
    return &f.node->back();
  }

  // A new "locations" member: it replaces whatever an earlier one held.
  void BeginLocations(bool isList) {
    hasLocations_ = isList;
    raws_.clear();
    primaryKeys_.clear();
    locationError_.reset();
    index_ = 0;
  }

  bool Value(json v) {
    const Keep keep = KeepOf(false, false);
    if (frames_.empty()) {  // a document that is a single value
      rootIsObject_ = false;
      return true;
    }
    if (frames_.back().role == Role::Locations) {
      if (keep != Keep::Drop)
        Location(v);
      else
        ++index_;
      return true;
    }
    if (keep == Keep::Locations) {
      BeginLocations(false);
      return true;
    }
    if (keep != Keep::Drop) Place(std::move(v));
    return true;
  }

  bool Open(json empty) {
    const bool isObject = empty.is_object(), isArray = empty.is_array();
    const Keep keep = KeepOf(isObject, isArray);
    if (frames_.empty()) {
      rootIsObject_ = isObject;
      frames_.push_back({isObject ? Role::Top : Role::Drop, isObject ? &top_ : nullptr, {}});
      return true;
    }
    Frame& parent = frames_.back();
    if (parent.role == Role::Locations) {
      if (keep == Keep::Drop) {
        ++index_;
        frames_.push_back({Role::Drop, nullptr, {}});
        return true;
      }
      gathered_ = std::move(empty);
      frames_.push_back({keep == Keep::Location ? Role::Location : Role::Drop,
                         keep == Keep::Location ? &gathered_ : nullptr,
                         {},
                         true});
      return true;
    }
    switch (keep) {
      case Keep::Drop: frames_.push_back({Role::Drop, nullptr, {}}); break;
      case Keep::Locations:
        BeginLocations(isArray);
        frames_.push_back({isArray ? Role::Locations : Role::Drop, nullptr, {}});
        break;
      case Keep::Shallow:  // a container where the checks read only its kind
        Place(std::move(empty));
        frames_.push_back({Role::Drop, nullptr, {}});
        break;
      case Keep::Location: frames_.push_back({Role::Location, Place(std::move(empty)), {}}); break;
      case Keep::Bundle: frames_.push_back({Role::Bundle, Place(std::move(empty)), {}}); break;
      case Keep::List: frames_.push_back({Role::List, Place(std::move(empty)), {}}); break;
    }
    return true;
  }

  bool Close() {
    const bool ends = frames_.back().ends;
    frames_.pop_back();
    if (ends) {
      json l = std::move(gathered_);
      gathered_ = nullptr;
      Location(l);
    }
    return true;
  }

  // Checks one gathered location (the index-th of the list) and keeps its record.
  void Location(const json& l) {
    const size_t i = index_++;
    if (locationError_) return;
    try {
      raws_.push_back(ReadLocation(l, i));
    } catch (const std::runtime_error& e) {
      locationError_ = e;
    }
  }

  RawLocation ReadLocation(const json& l, size_t i) {
    std::string where = fmt::format("location {}", i);
    if (!l.is_object()) throw fail_(where + ": not an object");
    auto str = [&](const char* key, bool required) -> std::string {
      auto it = l.find(key);
      if (it == l.end() || it->is_null()) {
        if (required) throw fail_(fmt::format("{}: '{}' is missing", where, key));
        return {};
      }
      if (!it->is_string()) throw fail_(fmt::format("{}: '{}' is not a text", where, key));
      return it->get<std::string>();
    };
    RawLocation r;
    r.primaryKey = str("primaryKey", true);
    where = fmt::format("location '{}'", r.primaryKey);
    if (r.primaryKey.empty()) throw fail_(where + ": 'primaryKey' is empty");
    if (!primaryKeys_.insert(r.primaryKey).second) throw fail_(where + ": the primary key is used twice");
    r.internalId = ContentSystem::ExpandPlaceholders(str("internalId", true));
    r.provider = str("provider", true);
    const std::string type = str("type", true);
    if (type != "Bundle" && type != "TextAsset") throw fail_(fmt::format("{}: unknown type '{}'", where, type));
    r.isBundle = type == "Bundle";
    try {
      if (auto it = l.find("keys"); it != l.end()) r.keys = ReadTextList(*it, "keys");
      if (auto it = l.find("dependencies"); it != l.end()) r.deps = ReadTextList(*it, "dependencies");
      if (auto it = l.find("bundle"); it != l.end()) {
        if (!it->is_object()) throw fail_(where + ": 'bundle' is not an object");
        r.options = ReadBundleOptions(*it);
      } else if (r.isBundle) {
        throw fail_(where + ": a bundle location needs 'bundle' options");
      }
    } catch (const CatalogValueError& e) {
      throw fail_(fmt::format("{}: {}", where, e.what()));
    }
    return r;
  }

  Fail fail_;
  std::vector<Frame> frames_;
  json top_ = json::object();
  bool rootIsObject_ = true;
  bool hasLocations_ = false;
  json gathered_;  // the location being gathered
  size_t index_ = 0;
  std::deque<RawLocation> raws_;  // grows without copies or spare room
  std::set<std::string> primaryKeys_;
  std::optional<std::runtime_error> locationError_;
  std::optional<std::string> parseError_;
};

}  // namespace

ParsedCatalog ParseCatalog(const std::string& text, const std::string& source) {
  auto fail = [&](const std::string& what) -> std::runtime_error {
    return std::runtime_error(fmt::format("catalog '{}': {}", source, what));
  };
  if (text.size() > ContentSystem::kMaxCatalogBytes) throw std::runtime_error(TooLargeCatalog(source, text.size()));
  // The same bound and texts as engine::ParseJson, without building the document.
  const std::string label = fmt::format("catalog '{}'", source);
  if (engine::JsonNestingDepth(text) > engine::kMaxJsonDepth)
    throw std::runtime_error(fmt::format("{}: nested deeper than {} levels", label, engine::kMaxJsonDepth));
  CatalogEvents events(fail);
  json::sax_parse(text, &events);
  if (events.parseError())
    throw std::runtime_error(fmt::format("{}: not valid JSON ({})", label, *events.parseError()));

  if (!events.rootIsObject()) throw fail("not a JSON object");
  const json& j = events.top();
  if (auto v = j.find("formatVersion"); v == j.end() || !v->is_number_integer() || v->get<int64_t>() != 1)
    throw fail("unknown formatVersion (expected 1)");
  auto str = [&](const char* key, bool required) -> std::string {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
      if (required) throw fail(fmt::format("catalog: '{}' is missing", key));
      return {};
    }
    if (!it->is_string()) throw fail(fmt::format("catalog: '{}' is not a text", key));
    return it->get<std::string>();
  };

  ParsedCatalog out;
  std::string id = str("locatorId", true);
  if (id.empty()) throw fail("'locatorId' is empty");
  out.locator = std::make_shared<ResourceLocationMap>(id);
  out.remoteHash = ContentSystem::ExpandPlaceholders(str("remoteHash", false));
  out.remoteCatalog = ContentSystem::ExpandPlaceholders(str("remoteCatalog", false));
  if (auto it = j.find("providers"); it != j.end()) {
    if (!it->is_array()) throw fail("'providers' is not a list");
    for (const auto& p : *it) {
      if (!p.is_string()) throw fail("'providers' holds something other than a text");
      out.providers.push_back(p.get<std::string>());
    }
  }
  if (!events.hasLocations()) throw fail("'locations' is missing or not a list");
  if (events.locationError()) throw *events.locationError();

  // Bundles first (dependencies of assets), then the rest; a dependency must be a bundle location.
  // The records' texts move into the locations.
  events.EndReading();
  std::deque<RawLocation>& raws = events.locations();
  // Locations made so far by primary key (the views look at each location's own key).
  std::unordered_map<std::string_view, std::shared_ptr<ResourceLocation>> byKey;
  byKey.reserve(raws.size());
  for (int pass = 0; pass < 2; ++pass) {
    for (auto& r : raws) {
      const bool isBundle = r.isBundle;
      if ((pass == 0) != isBundle) continue;
      LocationList deps;
      for (const auto& d : r.deps) {
        auto it = byKey.find(d);
        if (it == byKey.end())
          throw fail(
              fmt::format("location '{}': dependency '{}' is not a bundle location of the catalog", r.primaryKey, d));
        deps.push_back(it->second);
      }
      std::type_index type =
          isBundle ? std::type_index(typeid(IAssetBundleResource)) : std::type_index(typeid(engine::TextAsset));
      auto loc = std::make_shared<ResourceLocation>(r.primaryKey, std::move(r.internalId), std::move(r.provider), type,
                                                    std::move(deps), std::move(r.options), r.primaryKey);
      byKey.emplace(loc->PrimaryKey(), loc);
      out.locator->Add(r.primaryKey, loc);
      for (const auto& k : r.keys)
        if (k != r.primaryKey) out.locator->Add(k, loc);
      out.locator->AddLocation(loc);
      r.keys = {};
      r.deps = {};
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
  // Hands the text over when the request is done (a synchronous wait advances the transfer).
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
    if (ok)
      self.Succeed(result);
    else
      self.Fail(error);
  });
  return Handle<T>(op);
}

// Fetches a text from a local path (done is called at once, and null is returned) or a web
// address (done is called on the main thread; the fetch is returned for synchronous waits). A
// body longer than maxBytes fails the fetch (a local catalog file too, before it is read); the
// request keeps its default stall limit, and the resource manager's web-request override hook
// sees it before it is sent.
std::shared_ptr<PendingFetch> FetchText(const std::string& pathOrUrl, uint64_t maxBytes, bool isCatalog,
                                        std::function<void(std::string, std::string)> done) {
  if (IsLocalPath(pathOrUrl)) {
    std::string text, error;
    try {
      text = isCatalog ? ReadCatalogFile(LocalPathOf(pathOrUrl)) : ReadWholeFile(LocalPathOf(pathOrUrl));
    } catch (const std::exception& e) {
      error = e.what();
    }
    done(std::move(text), std::move(error));
    return nullptr;
  }
  auto req = engine::WebRequest::Get(pathOrUrl);
  req->maxDownloadBytes = maxBytes;
  if (ResourceManager* rm = ContentSystem::ResourceManagerOrNull(); rm && rm->WebRequestOverride)
    rm->WebRequestOverride(*req);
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
        if (ContentSystem::ResourceManagerOrNull()) ContentSystem::RememberAsset(self->Result.get(), self);
        self->Complete(true);
      } else {
        self->Complete(false, p.OperationException()
                                  ? p.OperationException()
                                  : std::make_exception_ptr(std::runtime_error("the asset did not load")));
      }
    });
  }
  float PercentComplete() const override { return IsDone() ? 1.0f : (op_ ? op_->PercentComplete() : 0.0f); }
  DownloadStatus GetDownloadStatus() const override {
    return op_ ? op_->GetDownloadStatus() : DownloadStatus{0, 0, IsDone()};
  }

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

ResourceManager* ContentSystem::ResourceManagerOrNull() {
  return m_Instance ? m_Instance->m_ResourceManager.get() : nullptr;
}
ResourceManager& ContentSystem::GetResourceManager() { return Impl().Rm(); }
bool ContentSystem::IsInitialized() { return m_Instance && m_Instance->m_Initialized; }

namespace {

// Reads and parses one catalog file and registers its locator with the system.
std::shared_ptr<IResourceLocator> RegisterCatalog(ContentSystemImpl& impl, const std::string& source,
                                                  const std::string& text, std::string localHash,
                                                  const std::function<void(ResourceLocatorInfo)>& add) {
  ParsedCatalog parsed = ParseCatalog(text, source);
  ResourceManager& rm = impl.Rm();
  for (const auto& id : parsed.providers) {
    if (rm.GetResourceProvider(id)) continue;
    if (auto p = ProviderFactory::Make(id))
      rm.AddProvider(std::move(p));
    else
      engine::Debug::LogWarning(fmt::format("catalog '{}' names the unknown provider '{}'", source, id));
  }
  std::shared_ptr<ResourceLocation> hashLoc, catalogLoc;
  const std::string& id = parsed.locator->LocatorId();
  if (!parsed.remoteHash.empty()) {
    std::string name =
        id == ContentSystem::kMainCatalogId ? ContentSystem::kMainCatalogRemoteHashName : id + "RemoteHash";
    hashLoc = std::make_shared<ResourceLocation>(name, parsed.remoteHash, "TextDataProvider", typeid(std::string));
  }
  if (!parsed.remoteCatalog.empty())
    catalogLoc = std::make_shared<ResourceLocation>(id + "RemoteCatalog", parsed.remoteCatalog,
                                                    "ContentCatalogProvider", typeid(IResourceLocator));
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
        errors += fmt::format("content settings '{}': catalog file name '{}' cannot be used in a path; ", settingsPath,
                              fileName);
        continue;
      }
      std::string local = (fs::path(ContentDataPath()) / fileName).string();
      // Only a regular file counts as the content data folder's copy; anything else in its place
      // (a folder, say) is passed over for the package's, as a missing one is.
      std::error_code ec;
      std::string path = fs::is_regular_file(local, ec) ? local : (fs::path(RuntimePath()) / fileName).string();
      if (path != local && fs::symlink_status(local, ec).type() != fs::file_type::not_found && !ec)
        engine::Debug::LogWarning(
            fmt::format("Content system initialisation: '{}' is not a regular file; the package's "
                        "catalog '{}' is read instead",
                        local, path));
      try {
        auto loc = RegisterCatalog(impl, path, ReadCatalogFile(path), ReadHashBeside(path),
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
    self.WaitsOn(FetchText(path, kMaxCatalogBytes, true, [&impl, path, weak](std::string text, std::string error) {
      auto s = std::static_pointer_cast<DeferredOperation<IResourceLocator>>(weak.lock());
      if (!s) return;
      if (!error.empty()) {
        engine::Debug::LogError(fmt::format("Catalog '{}' not loaded: {}", path, error));
        return s->Fail(error);
      }
      std::string hash = IsLocalPath(path) ? ReadHashBeside(LocalPathOf(path)) : std::string();
      std::shared_ptr<IResourceLocator> loc;
      try {
        loc = RegisterCatalog(impl, path, text, hash,
                              [&impl](ResourceLocatorInfo info) { impl.AddLocator(std::move(info)); });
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
      self.WaitsOn(FetchText(check.second, kMaxHashBytes, false,
                             [state, id = check.first, finish](std::string text, std::string error) {
                               if (!error.empty())
                                 state->errors += (state->errors.empty() ? "" : "\n") + error;
                               else
                                 state->remote.emplace_back(id, Trim(text));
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
      Item item{id,
                it->CatalogLocation->InternalId(),
                it->HashLocation()->InternalId(),
                FileNameOfUrl(it->CatalogLocation->InternalId()),
                {},
                {}};
      if (!engine::IsSafePathComponent(item.fileName) || item.fileName.size() < 6 ||
          item.fileName.compare(item.fileName.size() - 5, 5, ".json") != 0)
        return self.Fail(
            fmt::format("catalog '{}': remote file name '{}' cannot be used in a path", id, item.fileName));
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
            throw std::runtime_error(
                fmt::format("catalog '{}' does not match its hash file '{}': the file says '{}', the "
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
          if (!error.empty())
            *errors += (errors->empty() ? "" : "\n") + error;
          else
            (isHash ? (*items)[k].hashText : (*items)[k].catalogText) = std::move(text);
          if (--*pending == 0) finish();
        };
      };
      self.WaitsOn(FetchText((*items)[k].catalogUrl, kMaxCatalogBytes, true, take(false)));
      self.WaitsOn(FetchText((*items)[k].hashUrl, kMaxHashBytes, false, take(true)));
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
    auto failed =
        Completed<void>(nullptr, false, "Invalid keys: none of " + list + " names a location", autoReleaseHandle);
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
    return Completed<engine::TextAsset>(nullptr, false, fmt::format("Invalid key '{}': no asset location has it", key),
                                        false);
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
  engine::Debug::LogWarning(
      fmt::format("Release of the asset '{}': no load of the content system holds it", asset->name));
}

Handle<bool> ContentSystem::CleanBundleCache(std::optional<std::vector<std::string>> catalogIds) {
  ContentSystemImpl& impl = Impl();
  std::set<std::pair<std::string, std::string>> referenced;
  for (const auto& i : impl.m_ResourceLocators) {
    if (catalogIds && std::find(catalogIds->begin(), catalogIds->end(), i.Locator->LocatorId()) == catalogIds->end())
      continue;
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
    if (it != m_Instance->m_StaticTexts.end() && it->second)
      out += it->second();
    else
      out.append(text, open, close - open + 1);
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
