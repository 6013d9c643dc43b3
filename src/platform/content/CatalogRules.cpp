// The rules catalog values are read by.
#include "platform/content/CatalogRules.h"

#include <fmt/format.h>

#include "platform/engine/SafeName.h"

namespace content {

namespace {

// The value as JSON text, cut short when long (it only names the value in an error).
std::string ValueText(const nlohmann::json& value) {
  // Invalid UTF-8 is replaced, because the default handler would throw while an error is being
  // built.
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  constexpr size_t kLongest = 80;
  if (text.size() > kLongest) text = text.substr(0, kLongest) + "...";
  return text;
}

std::string Text(const nlohmann::json& o, const char* key, bool required) {
  auto it = o.find(key);
  // For texts null counts as missing, whereas Whole and Flag refuse a null that is present.
  if (it == o.end() || it->is_null()) {
    if (required) throw CatalogValueError(key, nullptr, "is missing");
    return {};
  }
  if (!it->is_string()) throw CatalogValueError(key, *it, "is not a text");
  return it->get<std::string>();
}

int64_t Whole(const nlohmann::json& o, const char* key, int64_t fallback) {
  auto it = o.find(key);
  if (it == o.end()) return fallback;
  // The JSON type decides, not the numeric value: 3 passes, but 3.0 is a float and is refused.
  if (!it->is_number_integer()) throw CatalogValueError(key, *it, "is not a whole number");
  return it->get<int64_t>();
}

bool Flag(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return false;
  if (!it->is_boolean()) throw CatalogValueError(key, *it, "is not true or false");
  return it->get<bool>();
}

}  // namespace

CatalogValueError::CatalogValueError(std::string key, const nlohmann::json& value, std::string problem)
    : CatalogValueError(key, value, problem, fmt::format("'{}' {}", key, problem)) {}

// Only the shortened text of the value is stored, so the error does not depend on the document's
// lifetime.
CatalogValueError::CatalogValueError(std::string key, const nlohmann::json& value, std::string problem,
                                     const std::string& message)
    : std::runtime_error(message), key_(std::move(key)), value_(ValueText(value)), problem_(std::move(problem)) {}

// Members are read one by one and the first bad one throws, so a caller gets either complete
// options or none.
std::shared_ptr<AssetBundleRequestOptions> ReadBundleOptions(const nlohmann::json& bundle) {
  auto o = std::make_shared<AssetBundleRequestOptions>();
  o->Hash = Text(bundle, "hash", false);
  o->BundleName = Text(bundle, "bundleName", true);
  // Names that later become parts of cache paths are checked here, before any path is formed.
  auto safe = [&](const char* key, const std::string& name, const char* what) {
    try {
      engine::RequireSafePathComponent(name, what);
    } catch (const std::invalid_argument& e) {
      // Rethrown as CatalogValueError, so callers handle one error type that names the member; the
      // checker's own message is kept as what().
      throw CatalogValueError(key, name, "cannot be used in a path", e.what());
    }
  };
  safe("bundleName", o->BundleName, "bundle name");
  // The hash is optional, and an empty one skips the check that a given one must pass.
  if (!o->Hash.empty()) safe("hash", o->Hash, "bundle hash");
  int64_t crc = Whole(bundle, "crc", 0);
  // The check runs on 64 bits before narrowing: 4294967296 is refused here, where the cast alone
  // would turn it into 0.
  if (crc < 0 || crc > 0xffffffffLL)
    throw CatalogValueError("crc", bundle.at("crc"), "is not a 32-bit unsigned number");
  o->Crc = static_cast<uint32_t>(crc);
  auto small = [&](const char* key, int64_t fallback) {
    int64_t v = Whole(bundle, key, fallback);
    // The fallbacks, 0 and -1, lie inside this range, so a failure means the member is present and
    // at() finds it. The bound also keeps the cast to int lossless.
    if (v < -1 || v > 1000000) throw CatalogValueError(key, bundle.at(key), "is out of range");
    return static_cast<int>(v);
  };
  o->Timeout = small("timeout", 0);
  o->RedirectLimit = small("redirectLimit", -1);
  o->RetryCount = small("retryCount", 0);
  o->AssetLoadMode = small("assetLoadMode", 0);
  // Read without the helper above, since sizes may exceed its limit of 1000000.
  o->BundleSize = Whole(bundle, "bundleSize", 0);
  if (o->BundleSize < 0) throw CatalogValueError("bundleSize", bundle.at("bundleSize"), "is negative");
  o->UseWebRequestForLocalBundles = Flag(bundle, "useWebRequestForLocalBundles");
  o->ClearOtherCachedVersionsWhenLoaded = Flag(bundle, "clearOtherCachedVersions");
  return o;
}

std::vector<std::string> ReadTextList(const nlohmann::json& list, const char* key) {
  if (!list.is_array()) throw CatalogValueError(key, list, "is not a list");
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& k : list) {
    // One bad element refuses the whole list, and the error carries the list rather than that
    // element.
    if (!k.is_string()) throw CatalogValueError(key, list, "holds something other than a text");
    out.push_back(k.get<std::string>());
  }
  return out;
}

}  // namespace content
