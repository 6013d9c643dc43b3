// `catalog build SRC OUT WORD`: encrypted bundles, the catalog and its hash for a version word,
// the package files (shipped catalog, settings, built-in bundles and their list) and the content
// version file. Input and output layout: README.md.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BundleSupport.h"
#include "CommandTable.h"
#include "FileIo.h"
#include "platform/content/ContentHash.h"
#include "platform/engine/AssetBundle.h"
#include "platform/engine/Stream.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace contentbuild {
namespace {

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  WriteBinaryFileAtomic(path.string(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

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
    auto bytes = ReadBinaryFile((src / "content.json").string());
    try {
      config = json::parse(bytes.begin(), bytes.end());
    } catch (const json::exception& e) {
      throw std::runtime_error("content.json: " + std::string(e.what()));
    }
    if (!config.is_object()) throw std::runtime_error("content.json: not a JSON object");
  }
  const std::string platform = config.value("platform", "Android");
  RequirePlainName(platform, "platform folder");
  const std::string root = config.value("remoteRoot", "{ResourceInfo.BaseUrl}");
  const std::string remoteBase = root + "/" + platform;
  std::set<std::string> builtin;
  for (const auto& b : config.value("builtin", json::array())) builtin.insert(b.get<std::string>());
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
  json locations = json::array();
  std::set<std::string> addresses;
  std::vector<std::string> builtinKeys;
  for (const auto& folder : folders) {
    std::string name = folder.filename().string();
    RequirePlainName(name, "bundle name");
    std::vector<uint8_t> plain = BuildPlainBundle(folder.string(), name);
    std::vector<uint8_t> encrypted = TransformBundleBytes(plain);
    engine::MemoryStream plainStream(plain, false);
    uint32_t crc = withCrc ? engine::AssetBundle::ComputeCrc(plainStream) : 0;
    std::string file = name + ".bundle";
    fs::create_directories(remoteDir);
    WriteBinaryFileAtomic((remoteDir / file).string(), encrypted);
    if (builtin.count(name)) {
      fs::create_directories(runtimeDir / "BuiltinBundles");
      WriteBinaryFileAtomic((runtimeDir / "BuiltinBundles" / name).string(), encrypted);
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
    std::vector<std::string> assetNames;
    for (const auto& e : fs::directory_iterator(folder)) assetNames.push_back(e.path().filename().string());
    std::sort(assetNames.begin(), assetNames.end());
    for (const auto& asset : assetNames) {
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

  WriteText(remoteDir / (catalogName + ".json"), catalogText);
  WriteText(remoteDir / (catalogName + ".hash"), hashText);
  WriteText(runtimeDir / (catalogName + ".json"), catalogText);
  WriteText(runtimeDir / (catalogName + ".hash"), hashText);
  WriteText(runtimeDir / "settings.json", json{{"catalogs", {catalogName + ".json"}}}.dump(1));
  WriteText(packageDir / "Resources" / (catalogName + "_json.txt"), catalogText);
  WriteText(packageDir / "Resources" / (catalogName + "_hash.txt"), hashText);
  if (word != "Zentra21") WriteText(packageDir / "Resources" / "OverridePlayerVersion.txt", word);
  WriteText(runtimeDir / "BuiltinBundles" / "AssetBundleNames.json", json(builtinKeys).dump());
  if (config.contains("resVersion")) {
    if (!config["resVersion"].is_number_integer()) throw std::runtime_error("content.json: 'resVersion' is not a whole number");
    WriteText(remoteDir / "res_version.txt", std::to_string(config["resVersion"].get<int64_t>()) + "\n");
  }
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
