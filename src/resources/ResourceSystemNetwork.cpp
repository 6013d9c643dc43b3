// ResourceSystem: the network step after the built-in bundle list is in place.
#include "backend/BackendManager.h"
#include "platform/engine/Application.h"
#include "resources/ResourceSystem.h"

// The version gate is not part of this build yet: its answer is taken as "go on".
void ResourceSystem::OnBuiltinBundlesReady() {
  if (engine::Application::internetReachability() == engine::NetworkReachability::NotReachable) {
    WriteAASLog("[AAS] Network Not Reachable", 0);
    if (OnCheckCompleteNoUpdate) OnCheckCompleteNoUpdate();
    return;
  }
  if (BackendManager::IsFirstOpen) {
    if (OnCheckCompleteNoUpdate) OnCheckCompleteNoUpdate();
    BackendManager::GetRemoteConfig([](std::shared_ptr<BackendManager::StringMap>) {});
    return;
  }
  engine::Ref<ResourceSystem> self(this);
  BackendManager::GetRemoteConfig([self](std::shared_ptr<BackendManager::StringMap>) {
    if (self) self->CheckCatalogUpdate();
  });
}
