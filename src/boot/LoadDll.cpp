// LoadDll: metadata images, game assembly and entry point.
#include "boot/LoadDll.h"

#include <utility>

#include <fmt/format.h>

#include "backend/BackendManager.h"
#include "boot/ZipUtility.h"
#include "platform/content/ContentSystem.h"
#include "platform/engine/Debug.h"
#include "platform/runtime/HotRuntime.h"
#include "resources/AesProviderInitializer.h"

const std::string LoadDll::HotDllAddress = "GameDataFile";
const std::string LoadDll::HotDllPDBAddress = "GameDataFile2";
const std::string LoadDll::AotDllAddress = "AOTDataFile";
std::vector<std::shared_ptr<engine::TextAsset>> LoadDll::aotDllBytes;
const std::vector<std::string> LoadDll::aotDlls = {
    "mscorlib.dll",                    // core class library of the runtime
    "System.dll",                      // system class library
    "System.Core.dll",                 // core extensions (query operators, sets)
    "Newtonsoft.Json.dll",             // JSON library
    "Engine.JSONSerializeModule.dll",  // engine JSON serialisation module
    "Backend.TaskExtensions.dll",      // task extensions of the backend SDK
    "AsyncTasks.dll",                  // asynchronous task library
    "Tweening.dll",                    // tweening library
};

namespace {

using runtime::Bytes;

// One loaded content item and the load that holds it (the load must outlive the item's release).
struct HeldItem {
  content::Handle<engine::TextAsset> load;
  std::shared_ptr<engine::TextAsset>* item = nullptr;
};

// Loads one content item into *slot and waits for it; throws when it cannot be loaded.
HeldItem LoadItem(const std::string& address, std::shared_ptr<engine::TextAsset>* slot) {
  auto handle = content::ContentSystem::LoadAssetAsync(address);
  *slot = handle.WaitForCompletion();
  if (!*slot) {
    std::string why = handle.ErrorMessage();
    content::ContentSystem::Release(handle);
    throw std::runtime_error(
        fmt::format("content item '{}' could not be loaded{}{}", address, why.empty() ? "" : ": ", why));
  }
  return {handle, slot};
}

// Releases the held items in order when it goes (also when a load ends early with an error).
struct ReleaseOnExit {
  std::vector<HeldItem> items;
  ~ReleaseOnExit() {
    for (HeldItem& held : items) {
      if (*held.item) content::ContentSystem::Release(*held.item);
    }
  }
};

Bytes BytesOf(const engine::TextAsset& item) { return Bytes(item.text.begin(), item.text.end()); }

}  // namespace

void LoadDll::StartLoad() {
  actionBuffer.push_back([this] { StartLoading(); });
}

void LoadDll::Update() {
  if (actionBuffer.empty()) return;
  std::function<void()> action = std::move(actionBuffer.front());
  actionBuffer.pop_front();
  action();
}

void LoadDll::StartLoading() {
  LoadGameDll();
  BackendManager::TrackLoadEvent(std::string("LoadGameDll"));
  RunMain();
}

void LoadDll::LoadGameDll() {
  AesProviderInitializer::EnsureInitialized();

  aotDllBytes = std::vector<std::shared_ptr<engine::TextAsset>>(aotDlls.size());
  {
    ReleaseOnExit guard;
    for (size_t i = 0; i < aotDllBytes.size(); ++i) {
      guard.items.push_back(LoadItem(AotDllAddress + std::to_string(i), &aotDllBytes[i]));
    }
    LoadMetadataForAOTAssemblies();
  }  // released in index order

  // Game code is loaded only when it can be checked against a configured key.
  if (!runtime::HotRuntime::HasVerifyKey()) runtime::HotRuntime::ConfigureFromSettings();
  if (!runtime::HotRuntime::HasVerifyKey())
    throw runtime::RuntimeError("game assembly refused: no verify key is configured (setting 'gameCodeVerifyKey')");

  std::shared_ptr<engine::TextAsset> dllItem;
  std::shared_ptr<engine::TextAsset> pdbItem;
  ReleaseOnExit guard;
  guard.items.push_back(LoadItem(HotDllAddress, &dllItem));
  guard.items.push_back(LoadItem(HotDllPDBAddress, &pdbItem));
  Bytes dll = ZipUtility::DecompressBytes2(BytesOf(*dllItem));
  Bytes pdb = ZipUtility::DecompressBytes2(BytesOf(*pdbItem));
  gameAss = runtime::HotRuntime::LoadAssembly(dll, pdb);
}

void LoadDll::LoadMetadataForAOTAssemblies() {
  for (const auto& item : aotDllBytes) {
    Bytes image = item ? BytesOf(*item) : Bytes{};
    (void)runtime::HotRuntime::LoadMetadataForAOTAssembly(image, runtime::HomologousImageMode::SuperSet);
  }
}

void LoadDll::RunMain() {
  if (!gameAss) {
    engine::Debug::LogError("dll未加载");
    return;
  }
  engine::Debug::LogWarning("dll加载成功");
  const runtime::Type* app = gameAss->GetType("HotFix.App");
  if (!app) throw runtime::RuntimeError(fmt::format("game assembly '{}' has no type 'HotFix.App'", gameAss->name()));
  const runtime::MethodInfo* main = app->GetMethod("Main");
  if (!main) throw runtime::RuntimeError("type 'HotFix.App' has no public static method 'Main'");
  main->Invoke();
}
