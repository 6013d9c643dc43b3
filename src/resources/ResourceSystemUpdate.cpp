// ResourceSystem: the remote resource root and the remote catalog update check.
#include <exception>

#include <nlohmann/json.hpp>

#include "backend/BackendManager.h"
#include "platform/service/BackendClient.h"
#include "resources/ResourceInfo.h"
#include "resources/ResourceSystem.h"

void ResourceSystem::SetUpdateInfo(Callback finish) {
  if (!BackendManager::IsLoggedIn || BackendManager::IsFirstOpen) {
    ResourceInfo::BaseUrl = _defaultRemoteLoadPath;
    if (finish) finish();
    return;
  }
  const std::string fallback = _defaultRemoteLoadPath;
  // finish runs once: whichever of the two handlers (or a refused request) comes first.
  auto once = std::make_shared<Callback>(std::move(finish));
  auto done = [once] {
    if (auto f = std::exchange(*once, nullptr)) f();
  };
  service::ExecuteFunctionRequest request;
  request.FunctionName = "get_content_url";
  request.FunctionParameter = nullptr;
  request.GeneratePlayStreamEvent = false;
  try {
    service::BackendClient::ExecuteFunction(
        request,
        [fallback, done](const service::ExecuteFunctionResult& result) {
          const nlohmann::json& r = result.FunctionResult;
          if (r.is_object()) {
            auto it = r.find("messageValue");
            if (it != r.end() && !it->is_null())
              ResourceInfo::BaseUrl = it->is_string() ? it->get<std::string>() : it->dump();
          }
          if (!ResourceInfo::BaseUrl || ResourceInfo::BaseUrl->empty()) ResourceInfo::BaseUrl = fallback;
          done();
        },
        [fallback, done](const service::ServiceError&) {
          ResourceInfo::BaseUrl = fallback;
          done();
        });
  } catch (const std::exception&) {
    // The client refuses the call when it holds no session: the same as an error answer.
    ResourceInfo::BaseUrl = fallback;
    done();
  }
}

void ResourceSystem::CheckCatalogUpdate() {
  engine::Ref<ResourceSystem> self(this);
  auto handle = content::ContentSystem::CheckForCatalogUpdates(false);
  handle.Completed([self](content::Handle<std::vector<std::string>> h) {
    if (self) self->OnCheckCatalogUpdate(h);
  });
}

void ResourceSystem::OnCheckCatalogUpdate(content::Handle<std::vector<std::string>> handle) {
  if (handle.Status() != content::AsyncOperationStatus::Succeeded) {
    WriteAASLog("[AAS] OnCheckCatalogUpdate Failed Reason: handle.Status not Succeeded", 0);
    if (OnCheckCompleteNoUpdate) OnCheckCompleteNoUpdate();
    return;
  }
  std::shared_ptr<std::vector<std::string>> ids = handle.Result();
  if (!ids || ids->empty()) {
    WriteAASLog("[AAS] 没有catalog更新，直接进行首包资源检查", 0);
    StartCoroutine(CheckFirstPackageResources());
    return;
  }
  std::string text;
  for (const auto& id : *ids) text += id + "; ";
  WriteAASLog("[AAS] 检测到catalog更新，这是正常的资源检测流程", 0);
  WriteAASLog("[AAS] 需要更新的catalog: " + text, 0);
  WriteAASLog("[AAS] 开始更新catalog以获取最新的资源hash信息", 1);
  BakCurrentCatalogFile();
  engine::Ref<ResourceSystem> self(this);
  auto update = content::ContentSystem::UpdateCatalogs(*ids, true);
  update.Completed([self](content::Handle<std::vector<std::shared_ptr<content::IResourceLocator>>> h) {
    if (self) self->OnUpdateCatalogs(h);
  });
}

void ResourceSystem::OnUpdateCatalogs(
    content::Handle<std::vector<std::shared_ptr<content::IResourceLocator>>> updateHandle) {
  if (updateHandle.Status() != content::AsyncOperationStatus::Succeeded) {
    ChangeCatalogState(AADownloadState::UpdateCatalogFailed);
    if (OnCheckCompleteNoUpdate) OnCheckCompleteNoUpdate();
    return;
  }
  ChangeCatalogState(AADownloadState::UpdateCatalogSucceed);
  if (auto locators = updateHandle.Result())
    for (const auto& locator : *locators)
      for (const auto& key : locator->Keys()) _updateKeys.push_back(key);
  WriteAASLog("[AAS] Catalog更新完成，调用ABResDownloadManager进行首包资源检查", 0);
  StartCoroutine(CheckFirstPackageResources());
}
