// Whole roads of the resource system on built content: the content build writes a package and
// two remote versions, the local content endpoint serves the newer one, the local backend gives
// the remote root; the resource system then finds and applies the catalog update, downloads the
// first package with the encrypted-bundle provider, records the content version, and falls back
// to the backup catalog when the download fails.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ContentServer.h"
#include "common/LoopbackServer.h"
#include "platform/engine/AssetBundle.h"
#include "resource_system_fixture.h"

using namespace resource_test;
using engine::LogType;
using engine::PlayerPrefs;

namespace {

class ResourceSystemRoadTest : public ResourceSystemFixture {
 protected:
  void SetUp() override {
    ResourceSystemFixture::SetUp();
    engine::Settings::SetValue("bundlePassword", "Pa55word");
    engine::Settings::SetValue("bundleSalt", "AAECAwQFBgcICQoLDA0ODw==");
    WriteFile(work.path() / "build.json",
              R"({"bundlePassword": "Pa55word", "bundleSalt": "AAECAwQFBgcICQoLDA0ODw=="})");
    Build("v1", "aot one", 7);
    Build("v2", "aot two", 8);
    // The application ships v1; the endpoint serves v2.
    fs::copy(work.path() / "v1" / "package", packageDir->path(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    faults = std::make_shared<devserver::ContentFaults>();
    devserver::RegisterContentRoutes(
        endpoint.raw(), {.root = (work.path() / "v2" / "remote").string(), .prefix = "/Zentra21", .faults = faults});
    endpoint.Start();
    StartBackend(endpoint.Url("/Zentra21"));
    SignIn();
  }
  void TearDown() override {
    faults->Stop();
    endpoint.Stop();
    ResourceSystemFixture::TearDown();
  }
  void Build(const std::string& name, const std::string& aotText, int resVersion) {
    fs::path src = work.path() / ("src-" + name);
    WriteFile(src / "bundles" / "core" / "GameDataFile", "game code");
    WriteFile(src / "bundles" / "extra" / "AOTDataFile0", aotText);
    WriteFile(
        src / "content.json",
        nlohmann::json({{"builtin", {"core"}}, {"labels", {{"extra", {"BaseResLabel"}}}}, {"resVersion", resVersion}})
            .dump());
    std::string cmd = std::string(BOOTLAYER_BINARY_DIR "/tools/contentbuild/contentbuild --settings '") +
                      (work.path() / "build.json").string() + "' catalog build '" + src.string() + "' '" +
                      (work.path() / name).string() + "' Zentra21 2>'" + (work.path() / "err.txt").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadFile(work.path() / "err.txt");
  }
  std::string Remote(const std::string& file) const {
    return ReadFile(work.path() / "v2" / "remote" / "Android" / file);
  }
  std::string Shipped(const std::string& file) const {
    return ReadFile(work.path() / "v1" / "package" / "Resources" / file);
  }

  // What the loading screen does: remote root, callbacks, Init; waits for the first report.
  void StartUp() {
    ResourceSystem& rs = System();
    bool rootSet = false;
    rs.SetUpdateInfo([&] { rootSet = true; });
    ASSERT_TRUE(StepUntilNet([&] { return rootSet; }));
    ASSERT_EQ(ResourceInfo::BaseUrl, endpoint.Url("/Zentra21"));
    rs.SetCallBack([this](int64_t) { reports.push_back("need"); }, [this] { reports.push_back("complete"); },
                   [this] { reports.push_back("noupdate"); }, [this](float p, float) { lastProgress = p; },
                   [this] { reports.push_back("failed"); });
    rs.Init();
    ASSERT_TRUE(StepUntilNet([&] { return !reports.empty(); }));
  }
  int64_t DownloadSize() {
    auto h = content::ContentSystem::GetDownloadSizeAsync({"BaseResLabel"});
    auto result = h.WaitForCompletion();
    int64_t size = result ? *result : -1;
    content::ContentSystem::Release(h);
    return size;
  }

  testing_support::TempDir work{"bootlayer-resource-road"};
  testing_support::LoopbackServer endpoint;
  std::shared_ptr<devserver::ContentFaults> faults;
  std::vector<std::string> reports;
  float lastProgress = -1;
};

TEST_F(ResourceSystemRoadTest, UpdateFoundAppliedAndFirstPackageDownloaded) {
  StartUp();
  EXPECT_EQ(reports, std::vector<std::string>{"noupdate"});
  // The shipped catalog went to the backup just before the update replaced it with the remote one.
  EXPECT_EQ(ReadFile(B()), Shipped("catalog_Zentra21_json.txt"));
  EXPECT_EQ(ReadFile(BH()), Shipped("catalog_Zentra21_hash.txt"));
  EXPECT_EQ(ReadFile(F()), Remote("catalog_Zentra21.json"));
  EXPECT_EQ(ReadFile(H()), Remote("catalog_Zentra21.hash"));
  EXPECT_FALSE(System()._updateKeys.empty());
  EXPECT_EQ(System()._bundleCacheList, std::vector<std::string>{"core"});
  EXPECT_EQ(ResourceSystem::GetRemoteLocation(), endpoint.Url("/Zentra21/Android/"));
  EXPECT_EQ(PlayerPrefs::GetInt("Project_Catalog_ResVersion", -1), 0);  // first start of this version

  // The loading screen's update-needed handler: the dependency download with progress.
  reports.clear();
  ResourceSystem& rs = System();
  rs.totalDownloadSize = DownloadSize();
  ASSERT_GT(rs.totalDownloadSize, 0);
  rs.DownloadAsset();
  ASSERT_TRUE(StepUntilNet([&] { return !reports.empty(); }));
  StepFrames(3);
  EXPECT_EQ(reports, std::vector<std::string>{"complete"});
  EXPECT_GE(faults->RequestCount("/Zentra21/Android/extra.bundle"), 1u);
  EXPECT_EQ(faults->RequestCount("/Zentra21/Android/core.bundle"), 0u);  // built in: loaded from the package
  PlayerPrefs::Reload();
  EXPECT_EQ(PlayerPrefs::GetInt("Project_Catalog_ResVersion", -1), 8);
  EXPECT_EQ(PlayerPrefs::GetInt("Project_Catalog_State", -1), 3);

  // The updated asset loads from the downloaded bundle.
  auto aot = content::ContentSystem::LoadAssetAsync("AOTDataFile0");
  ASSERT_TRUE(StepUntilNet([&] { return aot.IsDone(); }));
  ASSERT_EQ(aot.Status(), content::AsyncOperationStatus::Succeeded) << aot.ErrorMessage();
  EXPECT_EQ(aot.Result()->text, "aot two");
  content::ContentSystem::Release(aot);
}

TEST_F(ResourceSystemRoadTest, FailedDownloadFallsBackToTheBackupCatalog) {
  StartUp();
  faults->Set("/Zentra21/Android/extra.bundle", {.status = 500});
  reports.clear();
  System().DownloadAsset();
  ASSERT_TRUE(StepUntilNet([&] { return !reports.empty(); }));
  EXPECT_EQ(reports, std::vector<std::string>{"failed"});
  EXPECT_TRUE(logs->Contains(LogType::Error, "[AAS] Content资源下载失败，触发失败回调"));

  // The loading screen's fallback: the backup (the shipped catalog) is restored and loaded.
  std::vector<bool> restored;
  System().SwitchBackToBakedCatalog([&](bool ok) { restored.push_back(ok); }, true);
  ASSERT_TRUE(StepUntilNet([&] { return !restored.empty(); }));
  EXPECT_EQ(restored, std::vector<bool>{true});
  EXPECT_EQ(ReadFile(F()), Shipped("catalog_Zentra21_json.txt"));
  PlayerPrefs::Reload();
  EXPECT_EQ(PlayerPrefs::GetInt("Project_Catalog_State", -1), 0);
  EXPECT_EQ(PlayerPrefs::GetInt("Project_Catalog_ResVersion", -1), 0);  // not recorded
}

TEST_F(ResourceSystemRoadTest, SecondStartAfterAnInterruptedDownloadRestoresTheBackupWhenDowngraded) {
  StartUp();
  // Leave what a run that ended between the catalog update and the first-package check leaves
  // (state 2), with a local catalog recorded by a newer build, so that the next start keeps it.
  PlayerPrefs::SetInt("Project_Catalog_State", 2);
  PlayerPrefs::SetString("Project_Catalog_AppVersion", "9.0.0");  // local catalog from a newer build
  PlayerPrefs::Save();
  reports.clear();
  rs_ = nullptr;
  RestartEngine();
  content::ContentSystem::Shutdown();
  PlayerPrefs::Reload();
  logs->Clear();
  engine::Application::SetInternetReachability(engine::NetworkReachability::NotReachable);
  System().SetCallBack(
      nullptr, nullptr, [this] { reports.push_back("noupdate"); }, nullptr, nullptr);
  System().Init();
  ASSERT_TRUE(StepUntilNet([&] { return !reports.empty(); }));
  EXPECT_TRUE(logs->Contains("[AAS] Catalog版本(9.0.0)高于App版本(1.0.0)，跳过解压"));
  EXPECT_TRUE(logs->Contains("[AAS] 已从备份恢复catalog，清理状态"));
  EXPECT_EQ(ReadFile(F()), Shipped("catalog_Zentra21_json.txt"));
  PlayerPrefs::Reload();
  EXPECT_EQ(PlayerPrefs::GetInt("Project_Catalog_State", -1), 0);
}

}  // namespace
