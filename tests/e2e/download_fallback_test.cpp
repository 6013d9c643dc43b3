// A failed first-package download in a whole start, in this process: the real loading screen,
// resource system and loader against the local backend and content endpoint, with the base
// label's bundle served remotely and failing. The road ends in the backup catalog when one
// exists, else in the shipped catalog, and the game starts either way.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ContentServer.h"
#include "DevServer.h"
#include "boot/DownloadResUI.h"
#include "boot/LoadDll.h"
#include "common/EngineFixture.h"
#include "common/TempDir.h"
#include "platform/content/ContentSystem.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/PlayerPrefs.h"
#include "platform/engine/Settings.h"
#include "platform/engine/WebRequest.h"
#include "platform/engine/Widgets.h"
#include "platform/runtime/HotRuntime.h"
#include "resources/ResourceSystem.h"

namespace {

namespace fs = std::filesystem;
using engine::LogType;
using testing_support::ReadFile;
using testing_support::WriteFile;

const fs::path kContent = E2E_CONTENT_DIR;
constexpr const char* kTitle = "SAMPLE1";

class DownloadFallbackTest : public testing_support::EngineFixture {
 protected:
  void Configure(engine::ApplicationConfig& config) override {
    // The version 1 package, with the base label's bundle no longer built in.
    fs::copy(kContent / "v1" / "package", package.path(), fs::copy_options::recursive);
    WriteFile(package / "aa" / "BuiltinBundles" / "AssetBundleNames.json", R"(["aot", "game", "ui"])");
    config.version = "1.0.0";
    config.packagePath = package.str();
    config.contentRuntimePath = package.str() + "/aa";
  }

  void SetUp() override {
    faults = std::make_shared<devserver::ContentFaults>();
    server = std::make_unique<devserver::DevServer>(devserver::DevServerOptions{
        .port = 0, .store = {.databasePath = ":memory:", .titleId = kTitle, .contentRoot = ""}});
    devserver::RegisterBackendRoutes(server->http(), server->backend());
    devserver::RegisterContentRoutes(server->http(), {.root = served.str(), .prefix = "/Zentra21", .faults = faults});
    server->Start();
    server->store().SetContentRoot(server->baseUrl() + "/Zentra21");
    auto settings = nlohmann::json::parse(ReadFile(E2E_CLIENT_SETTINGS));
    settings["cdnUrl"] = server->baseUrl();
    settings["backendEndpoint"] = server->baseUrl();
    engine::Settings::Set(settings);
    runtime::HotRuntime::ConfigureFromSettings();
    EngineFixture::SetUp();
    // Not a first open: the remote catalog check runs.
    engine::PlayerPrefs::SetInt(DownloadResUI::PlayerPrefsSaveKey, 1);
    engine::PlayerPrefs::Save();
  }
  void TearDown() override {
    EngineFixture::TearDown();
    content::ContentSystem::Shutdown();
    faults->Stop();
    server->Stop();
    engine::Settings::Clear();
  }

  void Publish(int version) {
    fs::copy(kContent / ("v" + std::to_string(version)) / "remote", served.path(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }

  // The boot scene; the resource system's "nothing to do" report is turned into "a download is
  // needed", which is how a caller outside the start-up road asks for the first-package download.
  void BuildScene() {
    engine::AwakeScope scope;
    auto* root = engine::GameObject::Create("Loading");
    slider = engine::GameObject::Create("Slider")->AddComponent<engine::Slider>();
    text = engine::GameObject::Create("Text")->AddComponent<engine::Text>();
    rs = engine::GameObject::Create("ResourceSystem")->AddComponent<ResourceSystem>();
    loader = engine::GameObject::Create("LoadDll")->AddComponent<LoadDll>();
    ui = root->AddComponent<DownloadResUI>();
    ui->AASystem = rs;
    ui->loadDll = loader;
    ui->showText = text;
    ui->progressSlider = slider;
  }

  template <typename Pred>
  bool StepUntilNet(Pred pred, double seconds = 30) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred() && std::chrono::steady_clock::now() < deadline) {
      Step(0.05);
      if (!pred()) engine::WebRequest::WaitForActivity(0.01);
    }
    return pred();
  }

  // Runs the start until the game's entry point has run.
  void RunStart() {
    BuildScene();
    ASSERT_TRUE(StepUntilNet([&] { return rs->OnCheckCompleteNoUpdate != nullptr; })) << Dump();
    rs->OnCheckCompleteNoUpdate = [this] { rs->OnCheckCompleteUpdate(1); };
    ASSERT_TRUE(StepUntilNet([&] { return logs->Contains("[Game] HotFix.App.Main: game content version 1"); }))
        << Dump();
  }

  std::string Dump() const {
    std::string all;
    for (const auto& m : logs->messages()) all += m + "\n";
    return all;
  }

  testing_support::TempDir package{"bootlayer-e2e-package"};
  testing_support::TempDir served{"bootlayer-e2e-served"};
  std::shared_ptr<devserver::ContentFaults> faults;
  std::unique_ptr<devserver::DevServer> server;
  engine::Slider* slider = nullptr;
  engine::Text* text = nullptr;
  ResourceSystem* rs = nullptr;
  LoadDll* loader = nullptr;
  DownloadResUI* ui = nullptr;
};

TEST_F(DownloadFallbackTest, AfterACatalogUpdateTheBackupCatalogIsRestored) {
  Publish(2);
  faults->Set("/Zentra21/Android/base.bundle", {.status = 500});
  RunStart();
  EXPECT_TRUE(logs->Contains("[AAS] 检测到catalog更新"));
  EXPECT_TRUE(logs->Contains(LogType::Warning, "[AAS] 下载失败 开始回退catalog版本")) << Dump();
  EXPECT_TRUE(logs->Contains(LogType::Warning, "[AAS] SwitchBackToBakedCatalog Succeeded"));
  EXPECT_FALSE(logs->Contains("[AAS] SwitchBackToBakedCatalog Failed"));
  EXPECT_GE(faults->RequestCount("/Zentra21/Android/base.bundle"), 1u);
  // The version 1 catalog is in force again: its built-in game ran, not version 2's.
  EXPECT_EQ(faults->RequestCount("/Zentra21/Android/game2.bundle"), 0u);
  EXPECT_EQ(ReadFile(dataDir->path() / "content_data" / "catalog_Zentra21.json"),
            ReadFile(kContent / "v1" / "remote" / "Android" / "catalog_Zentra21.json"));
}

TEST_F(DownloadFallbackTest, WithoutABackupTheShippedCatalogIsRestored) {
  Publish(1);
  faults->Set("/Zentra21/Android/base.bundle", {.status = 500});
  RunStart();
  EXPECT_FALSE(logs->Contains("[AAS] 检测到catalog更新"));
  EXPECT_TRUE(logs->Contains(LogType::Warning, "[AAS] 下载失败 开始回退catalog版本")) << Dump();
  EXPECT_TRUE(logs->Contains(LogType::Error, "[AAS] SwitchBackToBakedCatalog Failed"));
  EXPECT_FALSE(logs->Contains("[AAS] SwitchBackToBakedCatalog Succeeded"));
  EXPECT_FALSE(fs::exists(dataDir->path() / "content_data" / "catalog_Zentra21_Bak.json"));
}

}  // namespace
