// The reference for bench_catalog_load: the catalog reader as it was before catalogs were read
// without a document tree (the whole file parsed into one nlohmann::json, then walked). Kept
// here only so that the benchmark measures both on the same file; the client does not use it.
#include "document_tree_reader.h"

#include <map>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/engine/JsonReader.h"
#include "platform/engine/SafeName.h"

using nlohmann::json;

namespace bench_reference {

using namespace content;

// Works in two phases: every location is first read and checked into plain records, then the
// records are turned into linked locations. The locator is returned only when the whole catalog
// has passed; the first fault found ends the read with a std::runtime_error.
ParsedCatalog DocumentTreeParseCatalog(const std::string& text, const std::string& source) {
  // Only builds the exception; the caller has to write `throw fail(...)`, as a bare call would let
  // the read go on.
  auto fail = [&](const std::string& what) -> std::runtime_error {
    return std::runtime_error(fmt::format("catalog '{}': {}", source, what));
  };
  json j;
  try {
    j = engine::ParseJson(text, fmt::format("catalog '{}'", source));
  } catch (const engine::JsonReadError& e) {
    // Not passed through fail, since ParseJson was already given the catalog's name for its
    // messages.
    throw std::runtime_error(e.what());
  }
  if (!j.is_object()) throw fail("not a JSON object");
  // The order of the tests matters: get runs only on a value known to be an integer. A version
  // written as 1.0 or "1" is refused.
  if (auto v = j.find("formatVersion"); v == j.end() || !v->is_number_integer() || v->get<int64_t>() != 1)
    throw fail("unknown formatVersion (expected 1)");
  // An explicit null counts as missing here, so an optional field set to null yields an empty
  // text. A required field may still be empty; callers that can't accept that test for it
  // themselves.
  auto str = [&](const json& o, const char* key, bool required, const std::string& where) -> std::string {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) {
      if (required) throw fail(fmt::format("{}: '{}' is missing", where, key));
      return {};
    }
    if (!it->is_string()) throw fail(fmt::format("{}: '{}' is not a text", where, key));
    return it->get<std::string>();
  };
  // Unlike str, null is not treated as absent: the fallback applies only when the key isn't there
  // at all, and null fails as not a whole number.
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
  // The list is required but may be empty, which gives a locator without locations.
  if (locs == j.end() || !locs->is_array()) throw fail("'locations' is missing or not a list");

  // One checked location whose dependencies are still names. They are resolved after the whole
  // list is read, so an asset may stand before its bundle in the file.
  struct Raw {
    std::string primaryKey, internalId, provider, type;
    std::vector<std::string> keys, deps;
    std::shared_ptr<AssetBundleRequestOptions> options;
  };
  std::vector<Raw> raws;
  std::set<std::string> primaryKeys;
  for (size_t i = 0; i < locs->size(); ++i) {
    const json& l = (*locs)[i];
    // Until the primary key is known, errors name the location by its zero-based index: the third
    // entry is "location 2".
    std::string where = fmt::format("location {}", i);
    if (!l.is_object()) throw fail(where + ": not an object");
    Raw r;
    r.primaryKey = str(l, "primaryKey", true, where);
    where = fmt::format("location '{}'", r.primaryKey);
    if (r.primaryKey.empty()) throw fail(where + ": 'primaryKey' is empty");
    // Duplicates must stop here, because byKey below is filled by assignment and would silently
    // keep the later location.
    if (!primaryKeys.insert(r.primaryKey).second) throw fail(where + ": the primary key is used twice");
    r.internalId = ContentSystem::ExpandPlaceholders(str(l, "internalId", true, where));
    r.provider = str(l, "provider", true, where);
    r.type = str(l, "type", true, where);
    // The second phase relies on this check: it treats whatever isn't "Bundle" as a text asset.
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
        // The hash is optional, so an empty one skips the check.
        if (!o->Hash.empty()) engine::RequireSafePathComponent(o->Hash, "bundle hash");
      } catch (const std::invalid_argument& e) {
        throw fail(fmt::format("{}: {}", where, e.what()));
      }
      int64_t crc = num(*it, "crc", 0, where);
      // Checked while still 64 bits wide: 4294967296 would otherwise narrow to 0, the value used
      // when 'crc' is absent.
      if (crc < 0 || crc > 0xffffffffLL) throw fail(where + ": 'crc' is not a 32-bit unsigned number");
      o->Crc = static_cast<uint32_t>(crc);
      auto small = [&](const char* key, int64_t fallback) {
        int64_t v = num(*it, key, fallback, where);
        // The bounds keep the cast to int lossless, and -1 has to stay allowed because it is the
        // fallback of 'redirectLimit'.
        if (v < -1 || v > 1000000) throw fail(fmt::format("{}: '{}' is out of range", where, key));
        return static_cast<int>(v);
      };
      o->Timeout = small("timeout", 0);
      o->RedirectLimit = small("redirectLimit", -1);
      o->RetryCount = small("retryCount", 0);
      o->AssetLoadMode = small("assetLoadMode", 0);
      // Read with num rather than small, as a bundle of 64 MiB (67108864 bytes) would exceed the
      // limit of 1000000.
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
      // Pass 0 skips the non-bundles and pass 1 skips the bundles, so each record is built once.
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
      auto loc = std::make_shared<ResourceLocation>(r.primaryKey, r.internalId, r.provider, type, std::move(deps),
                                                    r.options, r.primaryKey);
      // Entered only after its own dependencies are resolved: a bundle can depend on bundles
      // listed above it, while naming itself or a later one fails.
      byKey[r.primaryKey] = loc;
      out.locator->Add(r.primaryKey, loc);
      for (const auto& k : r.keys)
        if (k != r.primaryKey) out.locator->Add(k, loc);
      out.locator->AddLocation(loc);
    }
  }
  return out;
}

}  // namespace bench_reference
