// Shared fixture of the resource system tests: a manual-clock engine with temporary persistent
// data and package folders, shipped catalogs written into the package, the resource system
// component, and access to its private operations.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DevServer.h"
#include "backend/BackendManager.h"
#include "common/EngineFixture.h"
#include "common/TempDir.h"
#include "platform/content/ContentSystem.h"
#include "platform/engine/Application.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/PlayerPrefs.h"
#include "platform/engine/Settings.h"
#include "platform/engine/WebRequest.h"
#include "platform/service/BackendClient.h"
#include "resources/ABResDownloadProxy.h"
#include "resources/ResourceInfo.h"
#include "resources/ResourceSystem.h"

// Reaches the private operations of the component.
struct ResourceSystemTestAccess {
  // Plain operations are forwarded as direct calls. Those that are routines are handed to
  // StartCoroutine on the component, so they advance as the test steps frames.
  static void WriteAASLog(const std::string& m, int level) { ResourceSystem::WriteAASLog(m, level); }
  static bool TryDeCompress(ResourceSystem& rs) { return rs.TryDeCompressCatalogInResources(); }
  static void ChangeCatalogState(ResourceSystem& rs, AADownloadState s) { rs.ChangeCatalogState(s); }
  static void ClearCachedCatalog(ResourceSystem& rs) { rs.ClearCachedCatalog(); }
  static void BakCurrentCatalogFile(ResourceSystem& rs) { rs.BakCurrentCatalogFile(); }
  static std::string Transform(ResourceSystem& rs, const content::ResourceLocation& l) {
    return rs.InternalIdTransformFunc(l);
  }
  static void CheckCatalogUpdate(ResourceSystem& rs) { rs.CheckCatalogUpdate(); }
  static std::vector<std::string> DownLoadedLabels(ResourceSystem& rs) { return rs.DownLoadedLabels(); }
  static std::string ResVersionUrl(ResourceSystem& rs) { return rs.GetRemoteResVersionFileUrl(); }
  // The routine runs up to its first wait inside this call, so the callback may already have fired
  // on return, as it does when there is no remote address.
  static void UpdateResVersion(ResourceSystem& rs, std::function<void(bool)> cb) {
    rs.StartCoroutine(rs.UpdateResVersion(std::move(cb)));
  }
  static void CheckFirstPackage(ResourceSystem& rs) { rs.StartCoroutine(rs.CheckFirstPackageResources()); }
  static void SetupBuiltin(ResourceSystem& rs, std::function<void()> cb) {
    rs.StartCoroutine(rs.SetupBuiltinAssetBundles(std::move(cb)));
  }
};

namespace resource_test {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

// The .test domain is reserved for testing, so this host does not exist in public DNS.
inline constexpr const char* kCdn = "https://cdn.example.test";

// A catalog text of the content system: formatVersion 1, the given id and remote addresses,
// and the locations given as JSON.
inline std::string CatalogText(const std::string& id, const std::string& remoteBase = "",
                               nlohmann::json locations = nlohmann::json::array(),
                               std::vector<std::string> providers = {}) {
  // remoteBase must end in a slash, because file names are appended directly: "/Zentra21/Linux/"
  // becomes "/Zentra21/Linux/catalog_Zentra21.hash". An empty base leaves both remote entries out,
  // which gives a catalog without a remote side.
  nlohmann::json j = {{"formatVersion", 1}, {"locatorId", id}, {"locations", locations}};
  if (!remoteBase.empty()) {
    j["remoteHash"] = remoteBase + "catalog_Zentra21.hash";
    j["remoteCatalog"] = remoteBase + "catalog_Zentra21.json";
  }
  if (!providers.empty()) j["providers"] = providers;
  return j.dump();
}

class ResourceSystemFixture : public testing_support::EngineFixture {
 protected:
  // The same appVersion forms the suffix of version-dependent preference keys in the tests, so
  // engine and keys agree.
  void Configure(engine::ApplicationConfig& config) override { config.version = appVersion; }

  // The CDN setting is in place before the engine fixture starts. The reset comes after it and
  // clears what an earlier test may have left behind.
  void SetUp() override {
    engine::Settings::Set({{ResourceSystem::CDNUrlSetting, kCdn}});
    EngineFixture::SetUp();
    ResetProcessState();
  }
  // The engine goes down before the backend it may still be talking to. backend is null unless the
  // test called StartBackend.
  void TearDown() override {
    EngineFixture::TearDown();
    if (backend) backend->Stop();
    ResetProcessState();
    engine::Settings::Clear();
  }
  // All of this is process-wide and would otherwise carry over between tests. The download
  // delegate matters most: a test may store a lambda that captures its fixture, and calling it
  // after that fixture is destroyed would use a dangling pointer.
  static void ResetProcessState() {
    content::ContentSystem::Shutdown();
    engine::PlayerPrefs::Reload();
    ABResDownloadProxy::DownloadAllRequiredResourcesCoroutine = nullptr;
    ABResDownloadProxy::WriteToLogFile = nullptr;
    ResourceInfo::BaseUrl.reset();
    BackendManager::IsLoggedIn = false;
    BackendManager::IsFirstOpen = false;
    service::BackendClient::ForgetAllCredentials();
  }

  // --- the local backend ---
  void StartBackend(const std::string& contentRoot) {
    // Port 0 lets the system choose a free port, and the in-memory database leaves nothing on
    // disk.
    backend = std::make_unique<devserver::DevServer>(devserver::DevServerOptions{
        .port = 0, .store = {.databasePath = ":memory:", .titleId = "RESTITLE", .contentRoot = contentRoot}});
    devserver::RegisterBackendRoutes(backend->http(), backend->backend());
    backend->Start();
    engine::Settings::SetValue("titleId", "RESTITLE");
    // The base URL is read after Start, when the chosen port is known. Both settings must be
    // written before Configure, which takes its values from them.
    engine::Settings::SetValue("backendEndpoint", backend->baseUrl());
    service::BackendClient::Configure(service::ClientSettings::FromEngineSettings(2000));
  }
  // Signs a player in with the service client and marks the facade signed in.
  void SignIn() {
    // No failure callback is passed, so a refused login shows up as the wait below running out
    // instead of as an error message. The facade flag is set by hand only after the login has
    // succeeded.
    bool done = false;
    service::BackendClient::LoginWithCustomId(
        {.CustomId = "resource-test-device", .CreateAccount = true}, [&](const service::LoginResult&) { done = true; },
        nullptr);
    ASSERT_TRUE(StepUntilNet([&] { return done; }));
    BackendManager::IsLoggedIn = true;
  }
  // Names of the loading-step events the backend received, oldest first.
  std::vector<std::string> LoadingSteps() {
    // An event without a name falls back to an empty string and is skipped; a loading step without
    // a SubName is kept as an empty entry.
    std::vector<std::string> out;
    for (const auto& e : backend->store().Events())
      if (e.value("name", "") == "LoadingStep") out.push_back(e["body"].value("SubName", ""));
    return out;
  }

  // --- package ---
  fs::path Resources() const { return packageDir->path() / "Resources"; }
  fs::path Runtime() const { return packageDir->path() / "aa"; }
  // These copies use underscore names ending in .txt, such as catalog_Zentra21_json.txt, and lie
  // in Resources, apart from the runtime copy that ShipContentSettings writes.
  void ShipCatalog(const std::string& catalog, const std::string& hash, const std::string& word = "Zentra21") {
    WriteFile(Resources() / ("catalog_" + word + "_json.txt"), catalog);
    WriteFile(Resources() / ("catalog_" + word + "_hash.txt"), hash);
  }
  void ShipOverride(const std::string& text) { WriteFile(Resources() / "OverridePlayerVersion.txt", text); }
  // The content settings naming the main catalog, and the package's copy of it.
  void ShipContentSettings(const std::string& catalog, const std::string& fileName = "catalog_Zentra21.json") {
    // The settings refer to the catalog by bare file name, so both files have to lie in the same
    // folder under matching names.
    WriteFile(Runtime() / "settings.json", nlohmann::json({{"catalogs", {fileName}}}).dump());
    WriteFile(Runtime() / fileName, catalog);
  }

  // --- content data folder ---
  fs::path Data() const { return dataDir->path() / "content_data"; }
  // F and H are the catalog and its hash; B and BH are the same pair with _Bak in the name.
  fs::path F() const { return Data() / "catalog_Zentra21.json"; }
  fs::path H() const { return Data() / "catalog_Zentra21.hash"; }
  fs::path B() const { return Data() / "catalog_Zentra21_Bak.json"; }
  fs::path BH() const { return Data() / "catalog_Zentra21_Bak.hash"; }
  // Sorted because directory iteration has no defined order. A missing folder gives an empty list:
  // the error_code form of the check does not throw.
  std::vector<std::string> DataFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    if (fs::is_directory(Data(), ec))
      for (const auto& e : fs::directory_iterator(Data())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The component is created on the first call, so a test can write package files and settings
  // before it exists. The pointer is only borrowed; the fixture never deletes it.
  ResourceSystem& System() {
    if (!rs_) rs_ = engine::GameObject::Create("ResourceSystem")->AddComponent<ResourceSystem>();
    return *rs_;
  }

  // Steps frames of 20 ms until pred holds, waiting for network activity between frames.
  template <typename Pred>
  bool StepUntilNet(Pred pred, double seconds = 15) {
    // The limit is real time, while each Step advances the manual clock by 0.02 s, so slow network
    // traffic can use up many frames. If pred already holds, no frame is stepped.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred() && std::chrono::steady_clock::now() < deadline) {
      Step(0.02);
      if (!pred()) engine::WebRequest::WaitForActivity(0.01);
    }
    return pred();
  }

  // Messages that start with "[AAS]", in order.
  std::vector<std::string> AasLines() const {
    std::vector<std::string> out;
    for (const auto& m : logs->messages())
      if (m.rfind("[AAS]", 0) == 0 && m.find("WriteToLogFile 为 null") == std::string::npos) out.push_back(m);
    return out;
  }

  std::unique_ptr<devserver::DevServer> backend;
  std::string appVersion = "1.0.0";
  ResourceSystem* rs_ = nullptr;
};

}  // namespace resource_test
