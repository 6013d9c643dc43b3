// ResourceSystem: the internal-identifier transform (built-in, cached or remote bundles).
#include <algorithm>
#include <any>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/engine/Application.h"
#include "platform/engine/AssetBundle.h"
#include "platform/engine/SafeName.h"
#include "resources/CatalogFiles.h"
#include "resources/ContentReflection.h"
#include "resources/ResourceSystem.h"

namespace fs = std::filesystem;

std::string ResourceSystem::InternalIdTransformFunc(const content::ResourceLocation& location) {
  if (const content::AssetBundleRequestOptions* options = location.BundleOptions()) {
    const std::string& key = location.PrimaryKey();
    // The key becomes a file name in the package folder; one that could leave it is not built in.
    if (engine::IsSafePathComponent(key) &&
        std::find(_bundleCacheList.begin(), _bundleCacheList.end(), key) != _bundleCacheList.end())
      return (fs::path(content::ContentSystem::RuntimePath()) / BuiltinBundlesDirectory / key).string();

    if (engine::IsSafePathComponent(options->BundleName) && engine::IsSafePathComponent(options->Hash)) {
      const fs::path programCache =
          fs::path(engine::Application::persistentDataPath()) / content::ContentSystem::kContentDataFolderName / "MyCache";
      const fs::path candidates[4] = {
          programCache / options->BundleName / options->Hash / "__data",
          fs::path(engine::Caching::currentCacheForWritingPath()) / options->BundleName / options->Hash / "__data",
          fs::path(_catalogPath) / options->BundleName / options->Hash / "__data",
          programCache / "__data",
      };
      for (int i = 0; i < 4; ++i) {
        const std::string path = candidates[i].string();
        if (!catalog_files::Exists(path)) continue;
        if (i > 0) WriteAASLog(fmt::format("[AAS] 从缓存路径{0}加载: {1} -> {2}", i + 1, key, path), 0);
        return path;
      }
    }
  }
  return location.InternalId();
}

std::string ResourceSystem::GetRemoteLocation() {
  using content::ContentReflection;
  try {
    std::any instance = ContentReflection::GetStatic("ContentSystem", "m_Instance");
    if (!instance.has_value()) throw std::runtime_error("the content system has no instance (m_Instance)");
    std::any list = ContentReflection::GetPrivateField(instance, "m_ResourceLocators");
    auto* const* entries = std::any_cast<std::vector<content::ResourceLocatorInfo>*>(&list);
    if (!entries || !*entries) throw std::runtime_error("the content system has no resource locator list (m_ResourceLocators)");
    for (const content::ResourceLocatorInfo& entry : **entries) {
      std::any hashLocation = ContentReflection::GetPublicProperty(&entry, "HashLocation");
      const auto* location = std::any_cast<std::shared_ptr<content::ResourceLocation>>(&hashLocation);
      // A catalog without a remote copy has no hash location; it cannot be the main remote catalog.
      if (!location || !*location) continue;
      std::any name = ContentReflection::GetPrivateField(*location, "m_Name");
      const auto* nameText = std::any_cast<std::string>(&name);
      if (!nameText) throw std::runtime_error("a hash location has no name (m_Name)");
      if (*nameText != content::ContentSystem::kMainCatalogRemoteHashName) continue;
      std::any id = ContentReflection::GetPrivateField(*location, "m_InternalId");
      const auto* idText = std::any_cast<std::string>(&id);
      if (!idText) throw std::runtime_error("the main catalog's hash location has no identifier (m_InternalId)");
      size_t slash = idText->rfind('/');
      return slash == std::string::npos ? std::string() : idText->substr(0, slash + 1);
    }
    return {};
  } catch (const std::exception& e) {
    WriteAASLog(std::string("[AAS] GetRemoteLocation Error : ") + e.what(), 2);
    return {};
  }
}
