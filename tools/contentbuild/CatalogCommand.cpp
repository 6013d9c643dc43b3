// `catalog build SRC OUT WORD`: encrypted bundles, the catalog and its hash for a version word,
// the package files (shipped catalog, settings, built-in bundles and their list) and the content
// version file. Input and output layout: README.md. Every output is staged and renamed into place
// only once the whole build succeeded, so a failed build leaves the existing output untouched.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BundleSupport.h"
#include "CommandTable.h"
#include "FileIo.h"
#include "platform/content/ContentHash.h"
#include "platform/engine/AssetBundle.h"
#include "platform/engine/JsonReader.h"
#include "platform/engine/Stream.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace contentbuild {
namespace {

int RunCatalog(Args& args) {
  const std::string action = args.Next("action (build)");
  if (action != "build") throw UsageError("unknown catalog action '" + action + "'");
  const fs::path src = args.Next("SRC");
  const fs::path out = args.Next("OUT");
  const std::string word = args.Next("WORD");
  args.ExpectEnd();
  if (word.empty() || !std::all_of(word.begin(), word.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; }))
    throw UsageError("WORD may hold letters, digits, '_' and '-' only, not '" + word + "'");

  json config = json::object();
  if (fs::exists(src / "content.json")) {
    try {
      config = engine::ParseJson(engine::ReadRegularFile((src / "content.json").string()), "content.json");
    } catch (const engine::JsonReadError& e) {
      throw std::runtime_error(e.what());
    }
    if (!config.is_object()) throw std::runtime_error("content.json: not a JSON object");
  }
  std::optional<int64_t> resVersion;
  if (config.contains("resVersion")) {
    const json& v = config["resVersion"];
    if (!v.is_number_integer()) throw std::runtime_error("content.json: 'resVersion' is not a whole number");
    const bool fits = v.is_number_unsigned() ? v.get<uint64_t>() <= INT32_MAX
                                             : v.get<int64_t>() >= INT32_MIN && v.get<int64_t>() <= INT32_MAX;
    if (!fits) throw std::runtime_error("content.json: 'resVersion' is not a 32-bit whole number");
    resVersion = v.get<int64_t>();
  }
  const std::string platform = config.value("platform", "Android");
  RequirePlainName(platform, "platform folder");
  const std::string root = config.value("remoteRoot", "{ResourceInfo.BaseUrl}");
  const std::string remoteBase = root + "/" + platform;
  std::set<std::string> builtin;
  for (const auto& b : config.value("builtin", json::array())) builtin.insert(b.get<std::string>());
  for (const std::string& b : builtin) RequireBuiltinBundleName(b, "content.json: built-in bundle");
  json labels = config.value("labels", json::object());
  json options = config.value("options", json::object());
  bool withCrc = options.value("crc", true);

  fs::path bundlesDir = src / "bundles";
  if (!fs::is_directory(bundlesDir)) throw std::runtime_error("'" + bundlesDir.string() + "' is not a folder");
  std::vector<fs::path> folders;
  for (const auto& e : fs::directory_iterator(bundlesDir))
    if (e.is_directory()) folders.push_back(e.path());
  std::sort(folders.begin(), folders.end());
  if (folders.empty()) throw std::runtime_error("no bundle folders in '" + bundlesDir.string() + "'");

  fs::path remoteDir = out / "remote" / platform;
  fs::path packageDir = out / "package";
  fs::path runtimeDir = packageDir / "aa";
  OutputSet outputs(/*createFolders=*/true);
  json locations = json::array();
  std::set<std::string> addresses;
  std::vector<std::string> builtinKeys;
  for (const auto& folder : folders) {
    std::string name = folder.filename().string();
    RequirePlainName(name, "bundle name");
    PlainBundle plain = BuildPlainBundle(folder.string(), name);
    std::vector<uint8_t> encrypted = TransformBundleBytes(plain.bytes);
    engine::MemoryStream plainStream(plain.bytes, false);
    uint32_t crc = withCrc ? engine::AssetBundle::ComputeCrc(plainStream) : 0;
    std::string file = name + ".bundle";
    outputs.Write(remoteDir / file, encrypted);
    if (builtin.count(name)) {
      outputs.Write(runtimeDir / "BuiltinBundles" / name, encrypted);
      builtinKeys.push_back(name);
    }
    json keys = labels.value(name, json::array());
    json bundle = {{"bundleName", name},
                   {"hash", content::ContentHashText(encrypted.data(), encrypted.size())},
                   {"crc", crc},
                   {"bundleSize", encrypted.size()}};
    for (const char* k : {"timeout", "retryCount", "redirectLimit", "assetLoadMode", "useWebRequestForLocalBundles",
                          "clearOtherCachedVersions"})
      if (options.contains(k)) bundle[k] = options[k];
    locations.push_back({{"primaryKey", name}, {"internalId", remoteBase + "/" + file}, {"provider", "AesAssetBundleProvider"},
                         {"type", "Bundle"}, {"keys", keys}, {"bundle", bundle}});
    for (const auto& asset : plain.assets) {
      if (!addresses.insert(asset).second) throw std::runtime_error("the address '" + asset + "' is used by two bundles");
      locations.push_back({{"primaryKey", asset}, {"internalId", asset}, {"provider", "BundledAssetProvider"},
                           {"type", "TextAsset"}, {"keys", keys}, {"dependencies", {name}}});
    }
  }
  for (auto it = builtin.begin(); it != builtin.end(); ++it)
    if (std::find(builtinKeys.begin(), builtinKeys.end(), *it) == builtinKeys.end())
      throw std::runtime_error("built-in bundle '" + *it + "' has no folder");

  const std::string catalogName = "catalog_" + word;
  json catalog = {{"formatVersion", 1},
                  {"locatorId", "MainContentCatalog"},
                  {"providers", {"AesAssetBundleProvider", "BundledAssetProvider"}},
                  {"remoteHash", remoteBase + "/" + catalogName + ".hash"},
                  {"remoteCatalog", remoteBase + "/" + catalogName + ".json"},
                  {"locations", locations}};
  std::string catalogText = catalog.dump(1);
  std::string hashText = content::ContentHashText(catalogText);

  outputs.Write(remoteDir / (catalogName + ".json"), catalogText);
  outputs.Write(remoteDir / (catalogName + ".hash"), hashText);
  outputs.Write(runtimeDir / (catalogName + ".json"), catalogText);
  outputs.Write(runtimeDir / (catalogName + ".hash"), hashText);
  outputs.Write(runtimeDir / "settings.json", json{{"catalogs", {catalogName + ".json"}}}.dump(1));
  outputs.Write(packageDir / "Resources" / (catalogName + "_json.txt"), catalogText);
  outputs.Write(packageDir / "Resources" / (catalogName + "_hash.txt"), hashText);
  if (word != "Zentra21") outputs.Write(packageDir / "Resources" / "OverridePlayerVersion.txt", word);
  outputs.Write(runtimeDir / "BuiltinBundles" / "AssetBundleNames.json", json(builtinKeys).dump());
  if (resVersion) outputs.Write(remoteDir / "res_version.txt", std::to_string(*resVersion) + "\n");
  outputs.Commit();
  return 0;
}

const CommandRegistration kCatalog{{
    "catalog",
    "catalog build SRC OUT WORD",
    "builds encrypted bundles, catalog_WORD.json and its hash, the package files and res_version.txt from SRC",
    RunCatalog,
}};

}  // namespace
}  // namespace contentbuild
