// `catalog build SRC OUT WORD`: encrypted bundles, the catalog and its hash for a version word,
// the package files (shipped catalog, settings, built-in bundles and their list) and the content
// version file. Input and output layout: README.md. Every output is staged and renamed into place
// only once the whole build succeeded, so a failed build leaves the existing output untouched.
//
// Source values that go into the catalog are checked by the rules the client reads catalogs by
// (platform/content/CatalogRules.h), and the finished catalog is read back through the client's
// own reader before anything is written: a build never writes a catalog the client refuses.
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
#include "platform/content/CatalogRules.h"
#include "platform/content/ContentHash.h"
#include "platform/content/ContentSystem.h"
#include "platform/engine/AssetBundle.h"
#include "platform/engine/JsonReader.h"
#include "platform/engine/Stream.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace contentbuild {
namespace {

// A source value the rules refuse: the file, the key and the value.
std::runtime_error Refused(const fs::path& file, const std::string& key, const std::string& value,
                           const std::string& problem) {
  // Builds a whole content release from a source folder: encrypted bundles, a catalog describing
  // them, its hash and the package copies. RunCatalog first validates content.json, then handles
  // the bundle folders in sorted order, staging each bundle and adding its location and those of
  // its assets to one JSON array. That array becomes the catalog text, which is parsed back before
  // it is staged. All output goes through a single OutputSet, so a throw at any point before
  // Commit discards what was staged. The small helpers turn a refused value into an error naming
  // the file, key and value.
  return std::runtime_error(file.string() + ": '" + key + "' = " + value + " " + problem);
}
std::runtime_error Refused(const fs::path& file, const std::string& key, const content::CatalogValueError& e) {
  return Refused(file, key, e.value(), e.problem());
}
std::runtime_error RefusedValue(const fs::path& file, const std::string& key, const json& value,
                                const std::string& problem) {
  // The exception is built only to borrow its text form of the JSON value; it is not thrown.
  return Refused(file, key, content::CatalogValueError(key, value, problem).value(), problem);
}

// A member of content.json that must be an object (absent: an empty one).
json ObjectMember(const json& config, const char* key, const fs::path& file) {
  auto it = config.find(key);
  if (it == config.end()) return json::object();
  if (!it->is_object()) throw RefusedValue(file, key, *it, "is not an object");
  return *it;
}

// A member of content.json that must be a text (absent: the fallback).
std::string TextMember(const json& config, const char* key, const std::string& fallback, const fs::path& file) {
  auto it = config.find(key);
  if (it == config.end()) return fallback;
  if (!it->is_string()) throw RefusedValue(file, key, *it, "is not a text");
  return it->get<std::string>();
}

int RunCatalog(Args& args) {
  const std::string action = args.Next("action (build)");
  if (action != "build") throw UsageError("unknown catalog action '" + action + "'");
  const fs::path src = args.Next("SRC");
  const fs::path out = args.Next("OUT");
  const std::string word = args.Next("WORD");
  args.ExpectEnd();
  // WORD becomes part of file names and of the remote catalog paths, so separators and dots are
  // kept out. The unsigned char parameter matters because isalnum is undefined for negative
  // values.
  if (word.empty() ||
      !std::all_of(word.begin(), word.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; }))
    throw UsageError("WORD may hold letters, digits, '_' and '-' only, not '" + word + "'");

  json config = json::object();
  const fs::path configFile = src / "content.json";
  if (fs::exists(src / "content.json")) {
    try {
      config = engine::ParseJson(engine::ReadRegularFile((src / "content.json").string()), "content.json");
    } catch (const engine::JsonReadError& e) {
      throw std::runtime_error(e.what());
    }
    if (!config.is_object()) throw std::runtime_error("content.json: not a JSON object");
  }
  // Stays empty when the key is absent, which differs from a version of 0: only a present value
  // produces res_version.txt.
  std::optional<int64_t> resVersion;
  if (config.contains("resVersion")) {
    const json& v = config["resVersion"];
    if (!v.is_number_integer()) throw std::runtime_error("content.json: 'resVersion' is not a whole number");
    // Unsigned values are compared as uint64_t first, because reading a huge one as int64_t could
    // wrap into range: 18446744073709551615 would turn into -1 and pass. 2147483647 fits,
    // 2147483648 does not.
    const bool fits = v.is_number_unsigned() ? v.get<uint64_t>() <= INT32_MAX
                                             : v.get<int64_t>() >= INT32_MIN && v.get<int64_t>() <= INT32_MAX;
    if (!fits) throw std::runtime_error("content.json: 'resVersion' is not a 32-bit whole number");
    resVersion = v.get<int64_t>();
  }
  const std::string platform = TextMember(config, "platform", "Android", configFile);
  RequirePlainName(platform, "platform folder");
  const std::string root = TextMember(config, "remoteRoot", "{ResourceInfo.BaseUrl}", configFile);
  const std::string remoteBase = root + "/" + platform;
  // A set drops repeated names in the list, so each built-in bundle is checked once.
  std::set<std::string> builtin;
  if (auto it = config.find("builtin"); it != config.end()) {
    try {
      for (auto& b : content::ReadTextList(*it, "builtin")) builtin.insert(std::move(b));
    } catch (const content::CatalogValueError& e) {
      throw Refused(configFile, "builtin", e);
    }
  }
  for (const std::string& b : builtin) RequireBuiltinBundleName(b, "content.json: built-in bundle");
  // Labels become the keys of a bundle's locations: each a list of texts, as the client reads keys.
  const json labels = ObjectMember(config, "labels", configFile);
  // Checked before any bundle is built, so a bad label list fails early. The reader is given the
  // catalog's key name, while the error names the entry in content.json, such as labels.ui.
  for (const auto& [name, list] : labels.items()) {
    try {
      content::ReadTextList(list, "keys");
    } catch (const content::CatalogValueError& e) {
      throw Refused(configFile, "labels." + name, e);
    }
  }
  const json options = ObjectMember(config, "options", configFile);
  // The checksum is on unless options.crc is false, in which case every bundle records 0.
  bool withCrc = true;
  if (auto it = options.find("crc"); it != options.end()) {
    if (!it->is_boolean()) throw RefusedValue(configFile, "options.crc", *it, "is not true or false");
    withCrc = it->get<bool>();
  }

  fs::path bundlesDir = src / "bundles";
  if (!fs::is_directory(bundlesDir)) throw std::runtime_error("'" + bundlesDir.string() + "' is not a folder");
  std::vector<fs::path> folders;
  // Loose files beside the bundle folders are skipped, unlike sub-folders inside a bundle folder,
  // which stop the build.
  for (const auto& e : fs::directory_iterator(bundlesDir))
    if (e.is_directory()) folders.push_back(e.path());
  // The sorted order fixes the order of the catalog's locations and of the built-in list, so the
  // catalog text, and therefore its hash, does not depend on directory iteration.
  std::sort(folders.begin(), folders.end());
  if (folders.empty()) throw std::runtime_error("no bundle folders in '" + bundlesDir.string() + "'");
  // Bundles and assets share one space of addresses (the catalog's primary keys).
  std::set<std::string> bundleNames;
  // All names are gathered before the main loop so that a clash with a later bundle is seen too:
  // with folders a and b, an asset called b inside a is refused while a is being processed.
  for (const auto& folder : folders) bundleNames.insert(folder.filename().string());

  fs::path remoteDir = out / "remote" / platform;
  fs::path packageDir = out / "package";
  fs::path runtimeDir = packageDir / "aa";
  // Lives until the function ends, so any exception below runs its destructor, which removes the
  // staged files and the folders made for them.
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
    // The checksum covers the plain bundle, whereas the hash and bundleSize below describe the
    // encrypted bytes, the ones that are written out. Swapping the two inputs would make the
    // catalog disagree with the files.
    uint32_t crc = withCrc ? engine::AssetBundle::ComputeCrc(plainStream) : 0;
    std::string file = name + ".bundle";
    outputs.Write(remoteDir / file, encrypted);
    if (builtin.count(name)) {
      // The package copy has the same encrypted bytes as the remote one but is stored under the
      // bare bundle name, without the .bundle ending.
      outputs.Write(runtimeDir / "BuiltinBundles" / name, encrypted);
      builtinKeys.push_back(name);
    }
    // The bundle and each of its assets share these keys: labels of {"ui": ["menu"]} give ["menu"]
    // to bundle ui and to everything in it. A bundle without labels gets an empty list.
    json keys = labels.value(name, json::array());
    json bundle = {{"bundleName", name},
                   {"hash", content::ContentHashText(encrypted.data(), encrypted.size())},
                   {"crc", crc},
                   {"bundleSize", encrypted.size()}};
    // Only options that are present are copied; an absent one stays out of the catalog instead of
    // being given a value here.
    for (const char* k : {"timeout", "retryCount", "redirectLimit", "assetLoadMode", "useWebRequestForLocalBundles",
                          "clearOtherCachedVersions"})
      if (options.contains(k)) bundle[k] = options[k];
    try {
      // Called for its checks alone; the parsed result is dropped.
      content::ReadBundleOptions(bundle);
    } catch (const content::CatalogValueError& e) {
      // Blames content.json when the refused key was set under options there, and otherwise the
      // bundle folder, since the remaining values are computed from its contents.
      throw Refused(options.contains(e.key()) ? configFile : folder,
                    options.contains(e.key()) ? "options." + e.key() : e.key(), e);
    }
    locations.push_back({{"primaryKey", name},
                         {"internalId", remoteBase + "/" + file},
                         {"provider", "AesAssetBundleProvider"},
                         {"type", "Bundle"},
                         {"keys", keys},
                         {"bundle", bundle}});
    for (const auto& asset : plain.assets) {
      if (bundleNames.count(asset))
        throw std::runtime_error("the address '" + asset + "' of an asset of bundle '" + name +
                                 "' is also the name of a bundle");
      // File names within one folder are unique, so a failed insert means an earlier bundle
      // already holds this address.
      if (!addresses.insert(asset).second)
        throw std::runtime_error("the address '" + asset + "' is used by two bundles");
      // An asset's internalId is its name inside the bundle, and the dependency refers to the
      // bundle location by its primaryKey.
      locations.push_back({{"primaryKey", asset},
                           {"internalId", asset},
                           {"provider", "BundledAssetProvider"},
                           {"type", "TextAsset"},
                           {"keys", keys},
                           {"dependencies", {name}}});
    }
  }
  // Catches a name listed as built-in that matched no folder in the loop. Bundles staged by then
  // are discarded by outputs.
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
  // Serialized once: the hash is taken over exactly this string and the same string is written to
  // every catalog copy. Dumping again with another indent would break the match between catalog
  // and hash.
  std::string catalogText = catalog.dump(1);
  std::string hashText = content::ContentHashText(catalogText);
  // The client's own reader has the last word (its size limit included).
  try {
    content::ParseCatalog(catalogText, catalogName + ".json");
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("the client would refuse the catalog: ") + e.what());
  }

  // The same catalog and hash go to three places: the remote folder, the package's aa folder and
  // its Resources folder, where the names end in _json.txt and _hash.txt.
  outputs.Write(remoteDir / (catalogName + ".json"), catalogText);
  outputs.Write(remoteDir / (catalogName + ".hash"), hashText);
  outputs.Write(runtimeDir / (catalogName + ".json"), catalogText);
  outputs.Write(runtimeDir / (catalogName + ".hash"), hashText);
  outputs.Write(runtimeDir / "settings.json", json{{"catalogs", {catalogName + ".json"}}}.dump(1));
  outputs.Write(packageDir / "Resources" / (catalogName + "_json.txt"), catalogText);
  outputs.Write(packageDir / "Resources" / (catalogName + "_hash.txt"), hashText);
  // The word is written without a line end, unlike res_version.txt. When WORD is Zentra21 no
  // override file is staged.
  if (word != "Zentra21") outputs.Write(packageDir / "Resources" / "OverridePlayerVersion.txt", word);
  // Written even when there are no built-in bundles, as an empty array. The file name has to stay
  // equal to kBuiltinListFile, because RequireBuiltinBundleName keeps bundles off that name.
  outputs.Write(runtimeDir / "BuiltinBundles" / "AssetBundleNames.json", json(builtinKeys).dump());
  if (resVersion) outputs.Write(remoteDir / "res_version.txt", std::to_string(*resVersion) + "\n");
  // Must come last: until here no existing output has been replaced.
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
