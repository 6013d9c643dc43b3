// ResourceSystem: the start-up routine, the built-in bundle list and the network step.
#include <exception>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/BackendManager.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/DurableFile.h"
#include "platform/engine/Resources.h"
#include "platform/engine/WebRequest.h"
#include "platform/runtime/HotRuntime.h"
#include "resources/ABResDownloadProxy.h"
#include "resources/AesAssetBundleResource.h"
#include "resources/ContentTexts.h"
#include "resources/ResourceSystem.h"

namespace fs = std::filesystem;

engine::Routine ResourceSystem::InitSystem() {
  RemoveInterruptedWrites();
  try {
    if (const runtime::Type* type = runtime::HotRuntime::FindType("ABResDownloadManager")) {
      if (const runtime::MethodInfo* initialize = type->GetMethod("Initialize")) {
        initialize->Invoke();
        engine::Debug::Log("[AAS] 已确保 ABResDownloadManager 初始化");
      }
    }
  } catch (const std::exception& e) {
    engine::Debug::LogWarning(std::string("[AAS] 确保 ABResDownloadManager 初始化失败: ") + e.what());
  } catch (...) {
    engine::Debug::LogWarning("[AAS] 确保 ABResDownloadManager 初始化失败: unknown error");
  }

  std::string overrideName = PlayerVersionFileName;
  overrideName.resize(overrideName.size() - 4);
  if (auto text = engine::Resources::LoadText(overrideName)) {
    WriteAASLog("fileName:" + overrideName, 0);
    const std::string& T = text->text;
    _catalogNameInResources = "catalog_" + T + "_json";
    _catalogName = "catalog_" + T + ".json";
    _bakCatalogName = "catalog_" + T + "_Bak.json";
    WriteAASLog("[AAS] CatalogName:" + _catalogName, 0);
    engine::Debug::Log(std::string("[AAS] ABResDownloadProxy.WriteToLogFile 委托状态: ") +
                       (ABResDownloadProxy::WriteToLogFile ? "已注册" : "未注册"));
  }

  const bool cacheCleared = TryDeCompressCatalogInResources();
  BackendManager::TrackLoadEvent("DeCompress");
  ClearCachedCatalog();
  BackendManager::TrackLoadEvent("ClearCache");

  auto init = content::ContentSystem::InitializeAsync();
  engine::Ref<ResourceSystem> self(this);
  init.Completed([self](content::Handle<content::IResourceLocator> h) {
    if (self) self->OnInitAA(h);
  });
  while (!init.IsDone()) co_await engine::NextFrame{};

  if (cacheCleared) {
    WriteAASLog("[AAS] 版本更新后清理无引用的缓存", 1);
    content::ContentSystem::CleanBundleCache();
  } else {
    WriteAASLog("[AAS] 版本未变化，跳过缓存清理以提升启动性能", 1);
  }
}

void ResourceSystem::RemoveInterruptedWrites() {
  // Temporary files of durable writes ("..tmp<pid>.<name>") whose writer was killed before its
  // rename: catalogs, hashes and backups and the content system's catalog updates live in the
  // content data folder, downloaded bundles in the encrypted cache.
  for (const std::string& folder : {_catalogPath, AesAssetBundleResource::GetEncryptedCachePath()})
    if (size_t n = engine::RemoveStaleTemporaryFiles(folder); n > 0)
      engine::Debug::Log(fmt::format("Removed {} temporary file(s) of interrupted writes in '{}'", n, folder));
}

void ResourceSystem::OnInitAA(content::Handle<content::IResourceLocator> handle) {
  engine::Ref<ResourceSystem> self(this);
  StartCoroutine(SetupBuiltinAssetBundles([self] {
    if (self) self->OnBuiltinBundlesReady();
  }));
  content::ContentSystem::Release(handle);
  BackendManager::TrackLoadEvent("InitContentSystem");
}

engine::Routine ResourceSystem::SetupBuiltinAssetBundles(std::function<void()> callback) {
  const std::string path =
      (fs::path(content::ContentSystem::RuntimePath()) / BuiltinBundlesDirectory / BuiltinBundlesJson).string();
  auto request = engine::WebRequest::Get(path);
  co_await request->SendWebRequest();

  if (request->result() != engine::WebRequestResult::Success)
    WriteAASLog("[AAS] SetupBuiltinAssetBundles Error" + request->error(), 2);

  std::vector<std::string> list;
  if (request->result() == engine::WebRequestResult::Success)
    list = content_texts::ParseBuiltinBundleList(request->downloadHandler()->text());
  _bundleCacheList = std::move(list);
  request->Dispose();

  engine::Ref<ResourceSystem> self(this);
  content::ContentSystem::SetInternalIdTransform([self](const content::ResourceLocation& location) {
    return self ? self->InternalIdTransformFunc(location) : location.InternalId();
  });
  if (callback) callback();
}
