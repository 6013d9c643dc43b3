// ResourceSystem frame: construction, lifecycle, the log writer and the callbacks.
#include "resources/ResourceSystem.h"

#include <exception>
#include <filesystem>

#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Settings.h"
#include "resources/ABResDownloadProxy.h"
#include "resources/CatalogFiles.h"
#include "resources/ResourceInfo.h"

namespace fs = std::filesystem;

std::string ResourceSystem::CDNUrl() { return engine::Settings::GetOr(CDNUrlSetting, ""); }

// Without the setting the root is just "/Zentra21", with no host in front.
ResourceSystem::ResourceSystem() : _defaultRemoteLoadPath(CDNUrl() + "/Zentra21") {}

void ResourceSystem::Awake() {
  // LocalCatalogPath and BakCatalogPath build on this folder. Before Awake has run it is empty,
  // and both would return bare file names relative to the working directory.
  _catalogPath =
      (fs::path(engine::Application::persistentDataPath()) / content::ContentSystem::kContentDataFolderName).string();
  // Remote addresses of the catalogs name the resource root by this placeholder.
  content::ContentSystem::RegisterStaticText(BaseUrlStaticText, [] { return ResourceInfo::BaseUrl.value_or(""); });
}

void ResourceSystem::Start() { _updateKeys.clear(); }

// What a log call throws is caught below, so a failed log write does not break off the catalog or
// download step that reports it.
void ResourceSystem::WriteAASLog(const std::string& message, int logType) {
  try {
    const char* tag = "[INFO]";
    switch (logType) {
      case 0: engine::Debug::Log(message); break;
      case 1:
        engine::Debug::LogWarning(message);
        tag = "[WARNING]";
        break;
      case 2:
        engine::Debug::LogError(message);
        tag = "[ERROR]";
        break;
      // Any other type skips the engine log, yet the message still goes to the file writer below,
      // tagged "[INFO]".
      default: break;
    }
    // The file writer is a hook that may be unset. The message then goes to the engine log as a
    // warning, in addition to the line the switch wrote there.
    if (ABResDownloadProxy::WriteToLogFile) {
      ABResDownloadProxy::WriteToLogFile(std::string("[ResourceSystem] ") + tag + " " + message);
    } else {
      engine::Debug::LogWarning("[AAS] ABResDownloadProxy.WriteToLogFile 为 null，无法写入日志: " + message);
    }
  } catch (const std::exception& e) {
    engine::Debug::LogWarning(std::string("[AAS] 日志记录失败: ") + e.what());
  } catch (...) {
    engine::Debug::LogWarning("[AAS] 日志记录失败: unknown error");
  }
}

void ResourceSystem::SetCallBack(NeedUpdateCallback onCheckCompleteNeedUpdate, Callback onCompleteDownload,
                                 Callback onCheckCompleteNoUpdate, ProgressCallback onUpdate,
                                 Callback onDownloadFailed) {
  if (onCheckCompleteNeedUpdate) OnCheckCompleteUpdate = std::move(onCheckCompleteNeedUpdate);
  if (onCompleteDownload) OnCompleteDownload = std::move(onCompleteDownload);
  // Assigned without a test, so an empty function clears the earlier callback.
  // CheckFirstPackageResources therefore tests it before the call.
  OnCheckCompleteNoUpdate = std::move(onCheckCompleteNoUpdate);
  if (onUpdate) OnUpdate = std::move(onUpdate);
  if (onDownloadFailed) OnDownloadFailed = std::move(onDownloadFailed);
}

// InitSystem reports through the stored callbacks, so SetCallBack belongs before this call; a
// report with no callback set would reach no one.
void ResourceSystem::Init() { StartCoroutine(InitSystem()); }

std::string ResourceSystem::LocalCatalogPath() const { return (fs::path(_catalogPath) / _catalogName).string(); }

std::string ResourceSystem::BakCatalogPath() const { return (fs::path(_catalogPath) / _bakCatalogName).string(); }
