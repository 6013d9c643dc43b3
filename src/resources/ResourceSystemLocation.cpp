// ResourceSystem: the internal-identifier transform (built-in, cached or remote bundles).
#include <algorithm>
#include <any>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "boot/ReflectionUtils.h"
#include "platform/engine/Application.h"
#include "platform/engine/AssetBundle.h"
#include "platform/engine/SafeName.h"
#include "resources/CatalogFiles.h"
#include "resources/ResourceSystem.h"

namespace fs = std::filesystem;

std::string ResourceSystem::InternalIdTransformFunc(const content::ResourceLocation& location) {
  if (const content::AssetBundleRequestOptions* options = location.BundleOptions()) {
    const std::string& key = location.PrimaryKey();
    // The key becomes a file name in the package folder; one that could leave it is not built in.
    if (engine::IsSafePathComponent(key) &&
        std::find(_bundleCacheList.begin(), _bundleCacheList.end(), key) != _bundleCacheList.end())
      return (fs::path(content::ContentSystem::RuntimePath()) / BuiltinBundlesDirectory / key).string();

    // Candidates 1 to 3 are named by the bundle's name and hash, so only names that make a path
    // form them; candidate 4 is the same file for every bundle.
    const fs::path programCache = fs::path(engine::Application::persistentDataPath()) /
                                  content::ContentSystem::kContentDataFolderName / "MyCache";
    fs::path candidates[4];
    if (engine::IsSafePathComponent(options->BundleName) && engine::IsSafePathComponent(options->Hash)) {
      candidates[0] = programCache / options->BundleName / options->Hash / "__data";
      candidates[1] =
          fs::path(engine::Caching::currentCacheForWritingPath()) / options->BundleName / options->Hash / "__data";
      candidates[2] = fs::path(_catalogPath) / options->BundleName / options->Hash / "__data";
    }
    candidates[3] = programCache / "__data";
    for (int i = 0; i < 4; ++i) {
      if (candidates[i].empty()) continue;
      const std::string path = candidates[i].string();
      if (!catalog_files::Exists(path)) continue;
      if (i > 0) WriteAASLog(fmt::format("[AAS] 从缓存路径{0}加载: {1} -> {2}", i + 1, key, path), 0);
      return path;
    }
  }
  return location.InternalId();
}

std::string ResourceSystem::GetRemoteLocation() {
  using content::ContentSystem;
  using content::ContentSystemImpl;
  using content::ResourceLocation;
  using content::ResourceLocatorInfo;
  try {
    auto* impl =
        ReflectionUtils::GetStaticValue<ContentSystemImpl*>(typeid(ContentSystem), "m_Instance").value_or(nullptr);
    if (!impl) throw std::runtime_error("ContentSystem.m_Instance is absent");
    auto entries = ReflectionUtils::GetPrivateFieldValue<std::vector<ResourceLocatorInfo>>(impl, "m_ResourceLocators");
    if (!entries) throw std::runtime_error("ContentSystemImpl.m_ResourceLocators is absent");
    for (const ResourceLocatorInfo& entry : *entries) {
      auto location = ReflectionUtils::GetPublicPropertyValue<std::shared_ptr<ResourceLocation>>(&entry, "HashLocation")
                          .value_or(nullptr);
      // A catalog without a remote copy has no hash location; it cannot be the main remote catalog.
      if (!location) continue;
      auto name = ReflectionUtils::GetPrivateFieldValue<std::string>(location.get(), "m_Name");
      if (!name) throw std::runtime_error("ResourceLocation.m_Name is absent");
      if (*name != ContentSystem::kMainCatalogRemoteHashName) continue;
      auto id = ReflectionUtils::GetPrivateFieldValue<std::string>(location.get(), "m_InternalId");
      if (!id) throw std::runtime_error("ResourceLocation.m_InternalId is absent");
      return id->substr(0, id->rfind('/') + 1);
    }
    return {};
  } catch (const std::exception& e) {
    WriteAASLog(std::string("[AAS] GetRemoteLocation Error : ") + e.what(), 2);
    return {};
  }
}
