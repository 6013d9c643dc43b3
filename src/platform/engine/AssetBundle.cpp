// Asset bundles and the bundle cache folder.
#include "platform/engine/AssetBundle.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <zlib.h>

#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Engine.h"
#include "platform/engine/SafeName.h"

namespace fs = std::filesystem;

namespace engine {

namespace {

constexpr char kMagic[8] = {'B', 'L', 'B', 'U', 'N', 'D', 'L', 'E'};
constexpr uint32_t kFormatVersion = 1;
constexpr size_t kHeaderSize = 20;
constexpr uint32_t kMaxTable = 64u << 20;
constexpr uint32_t kMaxAssets = 1u << 20;

std::vector<std::weak_ptr<AssetBundle>>& LoadedBundles() {
  static std::vector<std::weak_ptr<AssetBundle>> list;
  return list;
}

uint64_t GetLE(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void PutLE(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads exactly count bytes at pos, or throws.
void ReadAt(Stream& s, uint64_t pos, uint8_t* out, size_t count) {
  s.SetPosition(static_cast<int64_t>(pos));
  if (s.ReadFully(out, count) != count) throw std::runtime_error("the bundle data is cut short");
}

struct TableReader {
  const std::vector<uint8_t>& t;
  size_t at = 0;
  uint64_t Int(int bytes) {
    if (t.size() - at < static_cast<size_t>(bytes)) throw std::runtime_error("the bundle table is cut short");
    uint64_t v = GetLE(t.data() + at, bytes);
    at += static_cast<size_t>(bytes);
    return v;
  }
  std::string Text() {
    size_t n = static_cast<size_t>(Int(2));
    if (t.size() - at < n) throw std::runtime_error("the bundle table is cut short");
    std::string s(reinterpret_cast<const char*>(t.data() + at), n);
    at += n;
    return s;
  }
};

fs::path CacheRoot() { return fs::path(Application::persistentDataPath()) / "BundleCache"; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Requests

std::shared_ptr<AssetBundle> AssetBundleCreateRequest::assetBundle() {
  if (!isDone()) Run();
  return bundle_;
}

void AssetBundleCreateRequest::Run() {
  if (isDone()) return;
  bundle_ = AssetBundle::LoadFromStream(std::move(stream_), crc_);
  Complete();
}

void AssetBundleRequest::Run() {
  if (isDone()) return;
  if (auto b = bundle_.lock()) {
    for (const auto& n : names_)
      if (auto a = b->LoadAsset(n)) assets_.push_back(std::move(a));
  }
  Complete();
}

// ---------------------------------------------------------------------------------------------
// AssetBundle

std::shared_ptr<AssetBundle> AssetBundle::LoadFromStream(std::shared_ptr<Stream> stream, uint32_t crc) {
  try {
    if (!stream) throw std::runtime_error("no stream was given");
    if (!stream->CanRead() || !stream->CanSeek())
      throw std::runtime_error("the stream cannot be read with random access");
    int64_t length = stream->Length();
    if (crc != 0) {
      stream->SetPosition(0);
      uint32_t actual = ComputeCrc(*stream);
      if (actual != crc) throw std::runtime_error(fmt::format("CRC mismatch: expected {}, computed {}", crc, actual));
    }
    uint8_t header[kHeaderSize];
    if (length < static_cast<int64_t>(kHeaderSize)) throw std::runtime_error("the data is too short to be a bundle");
    ReadAt(*stream, 0, header, sizeof header);
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) throw std::runtime_error("the data is not a bundle");
    uint32_t version = static_cast<uint32_t>(GetLE(header + 8, 4));
    if (version != kFormatVersion) throw std::runtime_error(fmt::format("unknown bundle format version {}", version));
    uint32_t count = static_cast<uint32_t>(GetLE(header + 12, 4));
    uint32_t tableSize = static_cast<uint32_t>(GetLE(header + 16, 4));
    if (count > kMaxAssets || tableSize > kMaxTable || kHeaderSize + tableSize > static_cast<uint64_t>(length))
      throw std::runtime_error("the bundle table does not fit the data");
    std::vector<uint8_t> table(tableSize);
    ReadAt(*stream, kHeaderSize, table.data(), table.size());
    TableReader r{table};
    std::shared_ptr<AssetBundle> b(new AssetBundle());
    b->name_ = r.Text();
    b->entries_.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      Entry e;
      e.name = r.Text();
      e.offset = r.Int(8);
      e.size = r.Int(8);
      if (e.offset > static_cast<uint64_t>(length) || e.size > static_cast<uint64_t>(length) - e.offset)
        throw std::runtime_error(fmt::format("asset '{}' lies outside the bundle data", e.name));
      b->entries_.push_back(std::move(e));
    }
    if (r.at != table.size()) throw std::runtime_error("the bundle table has trailing bytes");
    b->stream_ = std::move(stream);
    auto& list = LoadedBundles();
    std::erase_if(list, [](const auto& w) { return w.expired(); });
    list.push_back(b);
    return b;
  } catch (const std::exception& e) {
    Debug::LogError(fmt::format("Failed to load the asset bundle from a stream: {}", e.what()));
    return nullptr;
  }
}

std::shared_ptr<AssetBundleCreateRequest> AssetBundle::LoadFromStreamAsync(std::shared_ptr<Stream> stream,
                                                                           uint32_t crc) {
  auto req = std::make_shared<AssetBundleCreateRequest>();
  req->stream_ = std::move(stream);
  req->crc_ = crc;
  if (Engine* e = Engine::TryCurrent()) {
    e->PostToMainThread([req] { req->Run(); });
  } else {
    req->Run();
  }
  return req;
}

std::vector<std::shared_ptr<AssetBundle>> AssetBundle::GetAllLoadedAssetBundles() {
  std::vector<std::shared_ptr<AssetBundle>> out;
  for (const auto& w : LoadedBundles())
    if (auto b = w.lock(); b && !b->unloaded_) out.push_back(std::move(b));
  return out;
}

std::vector<uint8_t> AssetBundle::Build(const std::string& bundleName,
                                        const std::vector<std::pair<std::string, std::vector<uint8_t>>>& assets) {
  auto checkText = [](const std::string& s) {
    if (s.size() > 0xffff)
      throw std::invalid_argument(fmt::format("name too long for a bundle: '{}...'", s.substr(0, 32)));
  };
  checkText(bundleName);
  std::vector<uint8_t> table;
  PutLE(table, bundleName.size(), 2);
  table.insert(table.end(), bundleName.begin(), bundleName.end());
  size_t tableSize = table.size();
  for (const auto& [name, bytes] : assets) {
    checkText(name);
    tableSize += 2 + name.size() + 16;
  }
  uint64_t offset = kHeaderSize + tableSize;
  for (const auto& [name, bytes] : assets) {
    PutLE(table, name.size(), 2);
    table.insert(table.end(), name.begin(), name.end());
    PutLE(table, offset, 8);
    PutLE(table, bytes.size(), 8);
    offset += bytes.size();
  }
  std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
  PutLE(out, kFormatVersion, 4);
  PutLE(out, assets.size(), 4);
  PutLE(out, table.size(), 4);
  out.insert(out.end(), table.begin(), table.end());
  for (const auto& [name, bytes] : assets) out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

uint32_t AssetBundle::ComputeCrc(Stream& stream) {
  uLong crc = crc32(0L, Z_NULL, 0);
  std::vector<uint8_t> buf(64 * 1024);
  for (size_t n; (n = stream.Read(buf.data(), buf.size())) > 0;) crc = crc32(crc, buf.data(), static_cast<uInt>(n));
  return static_cast<uint32_t>(crc);
}

AssetBundle::~AssetBundle() {
  if (stream_ && !stream_->IsDisposed()) stream_->Dispose();
}

std::vector<std::string> AssetBundle::GetAllAssetNames() const {
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.name);
  return out;
}

bool AssetBundle::Contains(const std::string& assetName) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == assetName; });
}

std::shared_ptr<TextAsset> AssetBundle::LoadAsset(const std::string& assetName) {
  try {
    if (unloaded_) throw std::runtime_error("the bundle has been unloaded");
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == assetName; });
    if (it == entries_.end()) throw std::runtime_error("no such asset in the bundle");
    auto a = std::make_shared<TextAsset>();
    a->name = it->name;
    a->text.resize(static_cast<size_t>(it->size));
    ReadAt(*stream_, it->offset, reinterpret_cast<uint8_t*>(a->text.data()), a->text.size());
    std::erase_if(loaded_, [](const auto& w) { return w.expired(); });
    loaded_.push_back(a);
    return a;
  } catch (const std::exception& e) {
    Debug::LogError(fmt::format("Cannot load asset '{}' from bundle '{}': {}", assetName, name_, e.what()));
    return nullptr;
  }
}

std::shared_ptr<AssetBundleRequest> AssetBundle::LoadAssetAsync(const std::string& assetName) {
  auto req = std::make_shared<AssetBundleRequest>();
  req->bundle_ = weak_from_this();
  req->names_ = {assetName};
  if (Engine* e = Engine::TryCurrent())
    e->PostToMainThread([req] { req->Run(); });
  else
    req->Run();
  return req;
}

std::shared_ptr<AssetBundleRequest> AssetBundle::LoadAllAssetsAsync() {
  auto req = std::make_shared<AssetBundleRequest>();
  req->bundle_ = weak_from_this();
  req->names_ = GetAllAssetNames();
  if (Engine* e = Engine::TryCurrent())
    e->PostToMainThread([req] { req->Run(); });
  else
    req->Run();
  return req;
}

void AssetBundle::Unload(bool unloadAllLoadedObjects) {
  if (unloaded_) return;
  unloaded_ = true;
  if (unloadAllLoadedObjects)
    for (auto& w : loaded_)
      if (auto a = w.lock()) {
        a->text.clear();
        a->text.shrink_to_fit();
      }
  loaded_.clear();
  if (stream_ && !stream_->IsDisposed()) stream_->Dispose();
  stream_.reset();
}

// ---------------------------------------------------------------------------------------------
// Caching

std::string Caching::currentCacheForWritingPath() { return CacheRoot().string(); }

bool Caching::ClearCachedVersion(const std::string& bundleName, const std::string& hash) {
  RequireSafePathComponent(bundleName, "bundle name");
  RequireSafePathComponent(hash, "bundle hash");
  std::error_code ec;
  return fs::remove_all(CacheRoot() / bundleName / hash, ec) > 0;
}

bool Caching::ClearOtherCachedVersions(const std::string& bundleName, const std::string& hash) {
  RequireSafePathComponent(bundleName, "bundle name");
  RequireSafePathComponent(hash, "bundle hash");
  bool any = false;
  std::error_code ec;
  for (const auto& h : GetCachedVersions(bundleName))
    if (h != hash) any |= fs::remove_all(CacheRoot() / bundleName / h, ec) > 0;
  return any;
}

bool Caching::ClearAllCachedVersions(const std::string& bundleName) {
  RequireSafePathComponent(bundleName, "bundle name");
  std::error_code ec;
  return fs::remove_all(CacheRoot() / bundleName, ec) > 0;
}

std::vector<std::string> Caching::GetCachedVersions(const std::string& bundleName) {
  RequireSafePathComponent(bundleName, "bundle name");
  std::vector<std::string> out;
  std::error_code ec;
  fs::path dir = CacheRoot() / bundleName;
  if (!fs::is_directory(dir, ec)) return out;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_directory(ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool Caching::ClearCache() {
  std::error_code ec;
  return fs::remove_all(CacheRoot(), ec) > 0;
}

}  // namespace engine
