// ResourceSystem: the network step after the built-in bundle list is in place.
#include "backend/BackendManager.h"
#include "platform/engine/Application.h"
#include "resources/ResourceSystem.h"
#include "update/UpdatePackageManager.h"

void ResourceSystem::OnBuiltinBundlesReady() {
  engine::Ref<ResourceSystem> self(this);
  if (engine::Application::internetReachability() == engine::NetworkReachability::NotReachable) {
    WriteAASLog("[AAS] Network Not Reachable", 0);
    update::UpdatePackageManager::CheckAppVersion(
        nullptr,
        [self](bool stop) {
          if (!stop && self && self->OnCheckCompleteNoUpdate) self->OnCheckCompleteNoUpdate();
        },
        true);
    return;
  }
  if (BackendManager::IsFirstOpen) {
    if (OnCheckCompleteNoUpdate) OnCheckCompleteNoUpdate();
    BackendManager::GetRemoteConfig([](std::shared_ptr<BackendManager::StringMap>) {});
    return;
  }
  BackendManager::GetRemoteConfig([self](std::shared_ptr<BackendManager::StringMap> remoteData) {
    update::UpdatePackageManager::CheckAppVersion(
        remoteData,
        [self](bool stop) {
          if (!stop && self) self->CheckCatalogUpdate();
        },
        false);
  });
}
