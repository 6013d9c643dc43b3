// The start-up routine as the loading screen starts it: Init, the local catalog, the content
// system's initialisation, the built-in list, and the network step with the version gate, the
// local backend and a content endpoint on 127.0.0.1.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/LoopbackServer.h"
#include "platform/content/ContentHash.h"
#include "platform/engine/AssetBundle.h"
#include "platform/engine/Stream.h"
#include "resource_system_fixture.h"
#include "resources/SeekableAesStream.h"
#include "update/UI_EM_Update.h"
#include "update/UpdatePackageManager.h"
#include "update/UpdateTemplate.h"

using namespace resource_test;
using engine::LogType;
using engine::PlayerPrefs;

namespace {

constexpr const char* kHashPath = "/Zentra21/Linux/catalog_Zentra21.hash";
constexpr const char* kTitleData = "/api/title/data/get";
const std::string kForce = R"({"1.0": {"AppStore": "force"}})";

class ResourceSystemStartupTest : public ResourceSystemFixture {
 protected:
  void SetUp() override {
    ResourceSystemFixture::SetUp();
    update::SetTemplateLoader([](const std::string&) -> std::optional<std::string> { return std::nullopt; });
    content.Serve(kHashPath, remoteHash);
    content.Serve("/Zentra21/Linux/catalog_Zentra21.json", "", {.status = 404});
    content.Start();
    catalog = CatalogText("MainContentCatalog", content.Url("/Zentra21/Linux/"));
    ShipCatalog(catalog, "shipped-hash");
    ShipContentSettings(catalog);
    WriteFile(Runtime() / "BuiltinBundles" / "AssetBundleNames.json", R"(["b1.bundle"])");
  }
  void TearDown() override {
    update::SetTemplateLoader({});
    ResourceSystemFixture::TearDown();
  }
  // Registers the callbacks the way the loading screen does and calls Init.
  void Start() {
    ResourceSystem& rs = System();
    rs.SetCallBack([this](int64_t) { reports.push_back("need"); }, [this] { reports.push_back("complete"); },
                   [this] {
                     reports.push_back("noupdate");
                     titleRequestsAtNoUpdate = backend ? backend->store().RequestCount(kTitleData) : -1;
                   },
                   nullptr, [this] { reports.push_back("failed"); });
    rs.Init();
  }
  // The loading steps the backend received, in sending order as far as the test can tell: the
  // requests travel in parallel, so the steps sent in the same frame are compared as a set.
  std::vector<std::string> SortedSteps() {
    auto steps = LoadingSteps();
    std::sort(steps.begin(), steps.end());
    return steps;
  }
  bool GateRan() const { return logs->Contains("[AppUpdate] CheckAppVersion Start"); }

  // The remote hash the endpoint serves (set before SetUp by tests that want an update).
  std::string remoteHash = "shipped-hash";
  testing_support::LoopbackServer content;
  std::string catalog;
  std::vector<std::string> reports;
  int titleRequestsAtNoUpdate = -2;
};

TEST_F(ResourceSystemStartupTest, OnlineGateGoesOnRunsTheCatalogCheckWithStepsInOrder) {
  StartBackend("unused");
  SignIn();
  Start();
  // "DeCompress" and "ClearCache" go out within Init; "InitContentSystem" once the content
  // system's initialisation has completed, in a later frame.
  EXPECT_EQ(engine::WebRequest::ActiveCount(), 2u);
  // Let those two land without running a frame, so the initialisation cannot complete meanwhile.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (engine::WebRequest::ActiveCount() > 0 && std::chrono::steady_clock::now() < deadline) {
    engine::WebRequest::WaitForActivity(0.01);
    engine::WebRequest::PumpAll();
  }
  EXPECT_EQ(SortedSteps(), (std::vector<std::string>{"ClearCache", "DeCompress"}));
  ASSERT_TRUE(StepUntilNet([&] { return !reports.empty(); }));
  ASSERT_TRUE(StepUntilNet([&] { return LoadingSteps().size() >= 3; }));
  StepFrames(3);
  EXPECT_EQ(reports, std::vector<std::string>{"noupdate"});
  EXPECT_EQ(LoadingSteps().back(), "InitContentSystem");
  EXPECT_EQ(SortedSteps(), (std::vector<std::string>{"ClearCache", "DeCompress", "InitContentSystem"}));
  EXPECT_TRUE(GateRan());
  EXPECT_EQ(content.RequestCount(kHashPath), 1);
  EXPECT_TRUE(logs->Contains(LogType::Log, "[AAS] 没有catalog更新，直接进行首包资源检查"));
  EXPECT_TRUE(logs->Contains(LogType::Warning, "[AAS] 版本更新后清理无引用的缓存"));  // first start of this version
  EXPECT_EQ(System()._bundleCacheList, std::vector<std::string>{"b1.bundle"});
  EXPECT_EQ(ReadFile(F()), catalog);
  // Nothing from the override text or the game's download manager on this start.
  EXPECT_EQ(System()._catalogName, "catalog_Zentra21.json");
  EXPECT_FALSE(logs->Contains("fileName:"));
  EXPECT_FALSE(logs->Contains("委托状态"));
  EXPECT_FALSE(logs->Contains("ABResDownloadManager 初始化"));
  PlayerPrefs::Reload();
  EXPECT_EQ(PlayerPrefs::GetInt("Project_Catalog_State", -1), 3);
}

TEST_F(ResourceSystemStartupTest, OnlineForcedUpdateStopsBeforeTheCatalogCheck) {
  StartBackend("unused");
  backend->store().SetTitleData("RESTITLE", {{"KEY_FORCE_UPDATE_CONFIG", kForce}});
  SignIn();
  Start();
  ASSERT_TRUE(StepUntilNet([&] { return GateRan(); }));
  StepFrames(20, 0.05);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(content.RequestCount(kHashPath), 0);
  EXPECT_EQ(SortedSteps(), (std::vector<std::string>{"ClearCache", "DeCompress", "InitContentSystem"}));
}

TEST_F(ResourceSystemStartupTest, ForcedUpdateWithARemoteOnlyPromptTemplateShowsThePrompt) {
  // The prompt's template bundle is not built in: the version gate, called from the remote
  // configuration's completion handler, loads it from the endpoint with a synchronous wait.
  engine::Settings::SetValue("bundlePassword", "Pa55word");
  engine::Settings::SetValue("bundleSalt", "AAECAwQFBgcICQoLDA0ODw==");
  update::SetTemplateLoader({});
  const std::string address = update::UpdatePackageManager::kUpdateUIAddress;
  const std::string prefab = ReadFile(fs::path(BOOTLAYER_SOURCE_DIR) / "samples" / "content" / address);
  ASSERT_FALSE(prefab.empty());
  std::vector<uint8_t> plain =
      engine::AssetBundle::Build("ui", {{address, std::vector<uint8_t>(prefab.begin(), prefab.end())}});
  auto encrypted = std::make_shared<engine::MemoryStream>();
  SeekableAesStream(encrypted).Write(plain.data(), plain.size());
  testing_support::LoopbackServer bundles;
  const std::vector<uint8_t> bytes = encrypted->ToArray();
  bundles.Serve("/ui.bundle", std::string(bytes.begin(), bytes.end()));
  bundles.Start();
  nlohmann::json locations = {
      {{"primaryKey", "ui"},
       {"internalId", bundles.Url("/ui.bundle")},
       {"provider", "AesAssetBundleProvider"},
       {"type", "Bundle"},
       {"bundle", {{"bundleName", "ui"}, {"hash", content::ContentHashText(bytes.data(), bytes.size())}}}},
      {{"primaryKey", address},
       {"internalId", address},
       {"provider", "BundledAssetProvider"},
       {"type", "TextAsset"},
       {"dependencies", {"ui"}}}};
  catalog = CatalogText("MainContentCatalog", content.Url("/Zentra21/Linux/"), locations,
                        {"AesAssetBundleProvider", "BundledAssetProvider"});
  ShipCatalog(catalog, "shipped-hash");
  ShipContentSettings(catalog);

  StartBackend("unused");
  backend->store().SetTitleData("RESTITLE", {{"KEY_FORCE_UPDATE_CONFIG", kForce}});
  SignIn();
  Start();
  auto prompts = [] { return engine::Engine::Current().FindObjectsOfType<update::UI_EM_Update>(true).size(); };
  ASSERT_TRUE(StepUntilNet([&] { return prompts() > 0; })) << "no prompt";
  StepFrames(5, 0.05);
  EXPECT_EQ(prompts(), 1u);
  EXPECT_EQ(bundles.RequestCount("/ui.bundle"), 1);
  EXPECT_TRUE(reports.empty());  // the forced prompt holds the start
  EXPECT_EQ(content.RequestCount(kHashPath), 0);
}

TEST_F(ResourceSystemStartupTest, FirstOpenReportsAtOnceAndOnlyReadsTheRemoteConfiguration) {
  StartBackend("unused");
  backend->store().SetTitleData("RESTITLE", {{"KEY_FORCE_UPDATE_CONFIG", kForce}, {"some_number", "12"}});
  SignIn();
  BackendManager::IsFirstOpen = true;
  Start();
  ASSERT_TRUE(StepUntilNet([&] { return !reports.empty(); }));
  EXPECT_EQ(titleRequestsAtNoUpdate, 0);  // reported before the remote configuration was asked for
  ASSERT_TRUE(StepUntilNet([&] { return PlayerPrefs::GetInt("some_number", 0) == 12; }));
  StepFrames(5, 0.05);
  EXPECT_EQ(reports, std::vector<std::string>{"noupdate"});
  EXPECT_FALSE(GateRan());
  EXPECT_EQ(content.RequestCount(kHashPath), 0);
}

TEST_F(ResourceSystemStartupTest, NoNetworkRunsTheGateOnItsStoredConfiguration) {
  struct Case {
    const char* name;
    std::string stored;
    std::vector<std::string> reports;
  };
  const Case cases[] = {{"nothing stored", "", {"noupdate"}}, {"forced update stored", kForce, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    rs_ = nullptr;
    reports.clear();
    engine::Application::SetInternetReachability(engine::NetworkReachability::NotReachable);
    if (!c.stored.empty()) PlayerPrefs::SetString("update_check_data", c.stored);
    Start();
    ASSERT_TRUE(StepUntilNet([&] { return GateRan(); }));
    StepFrames(10, 0.05);
    EXPECT_EQ(reports, c.reports);
    EXPECT_TRUE(logs->Contains(LogType::Log, "[AAS] Network Not Reachable"));
    EXPECT_EQ(content.RequestCount(kHashPath), 0);
  }
}

TEST_F(ResourceSystemStartupTest, OverrideTextRenamesTheCatalogs) {
  ShipOverride("Zentra22");
  ShipCatalog(catalog, "shipped-hash", "Zentra22");
  engine::Application::SetInternetReachability(engine::NetworkReachability::NotReachable);
  Start();
  ASSERT_TRUE(StepUntilNet([&] { return !reports.empty(); }));
  ResourceSystem& rs = System();
  EXPECT_EQ(rs._catalogNameInResources, "catalog_Zentra22_json");
  EXPECT_EQ(rs._catalogName, "catalog_Zentra22.json");
  EXPECT_EQ(rs._bakCatalogName, "catalog_Zentra22_Bak.json");
  EXPECT_TRUE(logs->Contains(LogType::Log, "fileName:OverridePlayerVersion"));
  EXPECT_TRUE(logs->Contains(LogType::Log, "[AAS] CatalogName:catalog_Zentra22.json"));
  EXPECT_TRUE(logs->Contains(LogType::Log, "[AAS] ABResDownloadProxy.WriteToLogFile 委托状态: 未注册"));
  EXPECT_EQ(ReadFile(Data() / "catalog_Zentra22.json"), catalog);
}

class ResourceSystemNewerRemoteTest : public ResourceSystemStartupTest {
 protected:
  ResourceSystemNewerRemoteTest() { remoteHash = "newer-hash"; }
};

TEST_F(ResourceSystemNewerRemoteTest, SecondStartSkipsTheCacheCleanUpAndStateCarriesAcross) {
  // First start: the catalog update fails (remote catalog missing) and leaves state 1.
  StartBackend("unused");
  SignIn();
  Start();
  ASSERT_TRUE(StepUntilNet([&] { return !reports.empty(); }));
  PlayerPrefs::Reload();
  EXPECT_EQ(PlayerPrefs::GetInt("Project_Catalog_State", -1), 1);
  EXPECT_EQ(ReadFile(B()), catalog);

  // Second start of the same version, in a new engine and content system.
  reports.clear();
  rs_ = nullptr;
  RestartEngine();
  content::ContentSystem::Shutdown();
  PlayerPrefs::Reload();
  logs->Clear();
  Start();
  ASSERT_TRUE(StepUntilNet([&] { return !reports.empty(); }));
  EXPECT_TRUE(logs->Contains(LogType::Warning, "[AAS] 版本未变化，跳过缓存清理以提升启动性能"));
  EXPECT_TRUE(logs->Contains("[AAS] Catalog版本(1.0.0)等于App版本(1.0.0)，强制重新解压以确保catalog正确"));
  // The rewrite set the state to None before the cached-catalog step read it.
  EXPECT_TRUE(logs->Contains("[AAS] 上一次更新状态：None"));
}

}  // namespace
