// The first-package roads (with and without the game's download manager), the dependency
// download with progress, and the remote content version file from a content endpoint on
// 127.0.0.1.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/LoopbackServer.h"
#include "platform/content/ResourceManager.h"
#include "resource_system_fixture.h"

using namespace resource_test;
using engine::LogType;
using engine::PlayerPrefs;

namespace {

// A bundle provider whose loads the test completes, with a download status it sets.
struct FakeLoads {
  // The lists live in function-local statics, so they outlive a single test and keep their entries
  // until Reset clears them; SetUp does that before each test.
  static std::vector<content::ProvideHandle>& Handles() {
    static std::vector<content::ProvideHandle> h;
    return h;
  }
  static std::vector<std::string>& Keys() {
    static std::vector<std::string> k;
    return k;
  }
  static content::DownloadStatus& Status() {
    static content::DownloadStatus s;
    return s;
  }
  static void Reset() {
    Handles().clear();
    Keys().clear();
    Status() = {};
  }
  // Iterates over a copy of the list, because finishing one load may start another and so append
  // to Handles, which would invalidate the iterators. A failure still passes the int value, but
  // with ok false and an exception. The handles stay in the list afterwards, so a second call
  // would complete the same loads again.
  static void CompleteAll(bool ok) {
    auto handles = Handles();
    for (auto& h : handles)
      h.Complete<int>(std::make_shared<int>(1), ok,
                      ok ? nullptr : std::make_exception_ptr(std::runtime_error("no bundle")));
  }
};

// Provide only records the key and the handle and returns without a result, which leaves the load
// pending until the test calls CompleteAll.
class FakeBundleProvider final : public content::ResourceProviderBase {
 public:
  FakeBundleProvider() : ResourceProviderBase("FakeBundleProvider") {}
  void Provide(content::ProvideHandle handle) override {
    FakeLoads::Keys().push_back(handle.Location()->PrimaryKey());
    // The callback reads Status when it is asked, not when the load starts, so a test can change
    // the reported bytes in the middle of a download.
    handle.SetDownloadProgressCallbacks([] { return FakeLoads::Status(); });
    FakeLoads::Handles().push_back(handle);
  }
};

// The address is never contacted by the fake provider, which looks only at the primary key. The
// label is what a download request names, and the key is what then shows up in FakeLoads::Keys.
nlohmann::json BundleAt(const std::string& key, const std::string& label) {
  return {{"primaryKey", key},
          {"internalId", "http://127.0.0.1:9/" + key},
          {"provider", "FakeBundleProvider"},
          {"type", "Bundle"},
          {"keys", {label}},
          {"bundle", {{"bundleName", key}, {"hash", "h"}}}};
}

class ResourceSystemDownloadTest : public ResourceSystemFixture {
 protected:
  // The base fixture comes first, since it resets the process state and starts the engine these
  // steps build on. The folder of each route names the case it stands for, and a test picks one by
  // passing that folder to LoadCatalog.
  void SetUp() override {
    ResourceSystemFixture::SetUp();
    FakeLoads::Reset();
    content::ProviderFactory::Register("FakeBundleProvider", [] { return std::make_shared<FakeBundleProvider>(); });
    server.Serve("/Zentra21/Linux/res_version.txt", " 42\n");
    server.Serve("/bad/Linux/res_version.txt", "1.5");
    server.Serve("/neg/Linux/res_version.txt", "-3");
    server.Serve("/empty/Linux/res_version.txt", "");
    server.Serve("/gone/Linux/res_version.txt", "", {.status = 404});
    server.Serve("/Zentra 21/Linux/res_version.txt", "9");
    // One byte over the 4096-byte limit that the expected message in BodiesTable names.
    server.Serve("/huge/Linux/res_version.txt", std::string(4097, '1'));
    server.Start();
  }
  // Loads a main catalog whose remote hash lies in `folder` on the endpoint.
  void LoadCatalog(const std::string& folder = "/Zentra21/Linux/") {
    // Each bundle sits under its own label, so the recorded keys show exactly which labels were
    // asked for.
    nlohmann::json locations = nlohmann::json::array(
        {BundleAt("base.bundle", "BaseResLabel"), BundleAt("l1.bundle", "L1"), BundleAt("l2.bundle", "L2")});
    ShipContentSettings(CatalogText("MainContentCatalog", server.Url(folder), locations, {"FakeBundleProvider"}));
    auto h = content::ContentSystem::InitializeAsync();
    // A failed ASSERT here leaves only this helper, not the calling test, which would carry on
    // without a loaded catalog.
    ASSERT_TRUE(StepUntil([&] { return h.IsDone(); }));
    ASSERT_EQ(h.Status(), content::AsyncOperationStatus::Succeeded) << h.ErrorMessage();
  }
  // Each end of a run appends one word to reports, so a test can check both which callback fired
  // and that no second one followed.
  void Callbacks() {
    System().SetCallBack(
        nullptr, [this] { reports.push_back("complete"); }, [this] { reports.push_back("noupdate"); },
        [this](float p, float t) { progress.emplace_back(p, t); }, [this] { reports.push_back("failed"); });
  }
  // A delegate whose routine takes three frames and records its end.
  void RegisterDelegate() {
    ABResDownloadProxy::DownloadAllRequiredResourcesCoroutine = [this]() -> engine::Routine {
      return DelegateRoutine(this);
    };
  }
  // A static function taking the pointer as a parameter, because a coroutine copies its parameters
  // into its frame. A lambda coroutine with captures would instead reach them through the closure
  // object, which may be gone by the time the routine resumes.
  static engine::Routine DelegateRoutine(ResourceSystemDownloadTest* self) {
    self->reports.push_back("delegate begin");
    for (int i = 0; i < 3; ++i) co_await engine::NextFrame{};
    self->reports.push_back("delegate end");
  }
  // The key ends in the application version, for example package_down_loaded_key_1.0.0, so labels
  // recorded by one version are not seen by another.
  void SetLabels(const std::string& labels) { PlayerPrefs::SetString("package_down_loaded_key_" + appVersion, labels); }
  // Returns -1 when no state is stored; the tests expect 3 together with the log line that names
  // DownloadSucceed.
  int State() {
    PlayerPrefs::Reload();
    return PlayerPrefs::GetInt("Project_Catalog_State", -1);
  }

  testing_support::LoopbackServer server;
  std::vector<std::string> reports;
  std::vector<std::pair<float, float>> progress;
};

// Pins down a plain split: nothing is trimmed and empty parts are kept. " a ,b," has two commas
// and so gives three labels, " a ", "b" and "". An absent entry behaves like an empty one and
// gives a single empty label, not an empty list.
TEST_F(ResourceSystemDownloadTest, RecordedLabelsSplitAtEveryComma) {
  struct Case {
    std::optional<std::string> stored;
    std::vector<std::string> labels;
  };
  const Case cases[] = {{std::nullopt, {""}},
                        {"", {""}},
                        {"L1,L2", {"L1", "L2"}},
                        {"a,,b", {"a", "", "b"}},
                        {" a ,b,", {" a ", "b", ""}}};
  for (const Case& c : cases) {
    PlayerPrefs::DeleteAll();
    if (c.stored) SetLabels(*c.stored);
    EXPECT_EQ(ResourceSystemTestAccess::DownLoadedLabels(System()), c.labels) << c.stored.value_or("<absent>");
  }
  // Labels stored for 9.9.9 must not leak into this version, whose own entry is removed first so
  // that only the foreign one could supply a value.
  PlayerPrefs::SetString("package_down_loaded_key_9.9.9", "other version");
  PlayerPrefs::DeleteKey("package_down_loaded_key_" + appVersion);
  EXPECT_EQ(ResourceSystemTestAccess::DownLoadedLabels(System()), std::vector<std::string>{""});
}

// No frame is stepped: without a delegate the routine runs to its end inside the call that starts
// it. The list comparison also fixes the order of the log lines, with the state change last.
TEST_F(ResourceSystemDownloadTest, FirstPackageCheckWithoutDelegate) {
  Callbacks();
  ResourceSystemTestAccess::CheckFirstPackage(System());
  EXPECT_EQ(reports, std::vector<std::string>{"noupdate"});  // nothing to wait for
  const std::vector<std::string> expected = {
      "[AAS] 开始检查首包资源下载需求",
      "[AAS] ABResDownloadProxy.DownloadAllRequiredResourcesCoroutine 未初始化，跳过首包资源检查",
      "[AAS] ABResDownloadManager首包资源检查完成",
      "[AAS] CatalogState 变更 : DownloadSucceed",
  };
  EXPECT_EQ(AasLines(), expected);
  EXPECT_TRUE(logs->Contains(LogType::Warning, "未初始化，跳过首包资源检查"));
  EXPECT_EQ(State(), 3);
}

// The delegate begins within the starting call and then awaits three frames. After two frames it
// is still waiting, so neither its end nor the "noupdate" callback may have been reported.
TEST_F(ResourceSystemDownloadTest, FirstPackageCheckWaitsForTheDelegateRoutine) {
  Callbacks();
  RegisterDelegate();
  ResourceSystemTestAccess::CheckFirstPackage(System());
  EXPECT_EQ(reports, std::vector<std::string>{"delegate begin"});
  StepFrames(2);
  EXPECT_EQ(reports, std::vector<std::string>{"delegate begin"});
  ASSERT_TRUE(StepUntil([&] { return reports.size() == 3; }, 10));
  EXPECT_EQ(reports, (std::vector<std::string>{"delegate begin", "delegate end", "noupdate"}));
  EXPECT_FALSE(logs->Contains("未初始化"));
  EXPECT_EQ(State(), 3);
}

// totalDownloadSize is left untouched here, in contrast to the progress test. Bytes are reported
// by the provider, yet the progress callback must stay silent.
TEST_F(ResourceSystemDownloadTest, DownloadWithoutTotalSizeReportsNoProgressAndCompletes) {
  LoadCatalog();
  Callbacks();
  System().DownloadAsset();
  EXPECT_EQ(FakeLoads::Keys(), std::vector<std::string>{"base.bundle"});  // keys "" and "BaseResLabel"
  ASSERT_TRUE(System().downloadHandle.operation());
  EXPECT_EQ(System().downloadHandle.operation()->ReferenceCount(), 0);  // released right after the start
  FakeLoads::Status() = {100, 50, false};
  StepFrames(3);
  FakeLoads::CompleteAll(true);
  // Needs the network-aware wait, because the version file is fetched over the loopback server
  // between the end of the bundles and the final callback.
  ASSERT_TRUE(StepUntilNet([&] { return !reports.empty(); }));
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(reports, std::vector<std::string>{"complete"});
  PlayerPrefs::Reload();
  // The served body is " 42\n"; the surrounding whitespace is accepted when the number is parsed,
  // while the log line below shows the body unchanged.
  EXPECT_EQ(PlayerPrefs::GetInt("Project_Catalog_ResVersion", -1), 42);
  EXPECT_EQ(State(), 3);
  const std::vector<std::string> expected = {
      "[AAS] Content基础资源下载步骤结束",
      "[AAS] Content基础资源下载完成，开始更新版本信息",
      "[AAS] UpdateVersionInfo : " + server.Url("/Zentra21/Linux/res_version.txt"),
      "[AAS] 成功下载res_version.txt，内容: ' 42\n'",
      "[AAS] 资源版本号更新成功: -1 -> 42",
      "[AAS] 验证保存结果: 42",
      "[AAS] 版本信息更新成功，开始下载首包资源",
      "[AAS] 开始下载首包资源（BaseResLabel + 等级0 + 当前玩家等级及以下的所有资源）",
      "[AAS] ABResDownloadProxy.DownloadAllRequiredResourcesCoroutine 未初始化，跳过首包资源下载",
      "[AAS] ABResDownloadManager首包资源下载完成",
      "[AAS] CatalogState 变更 : DownloadSucceed",
  };
  EXPECT_EQ(AasLines(), expected);
}

// Recorded labels are requested ahead of the base label, hence l1, l2, base. Each progress report
// carries the ratio 500 / 1000 = 0.5 and the total size, not a byte count.
TEST_F(ResourceSystemDownloadTest, ProgressEveryFrameWhileTheDownloadRuns) {
  LoadCatalog();
  SetLabels("L1,L2");
  Callbacks();
  RegisterDelegate();
  // Has to be set before DownloadAsset, whose first progress report already happens during that
  // call. The value is a power of two, so it converts to float without rounding.
  System().totalDownloadSize = 1048576;
  FakeLoads::Status() = {1000, 500, false};
  System().DownloadAsset();
  EXPECT_EQ(FakeLoads::Keys(), (std::vector<std::string>{"l1.bundle", "l2.bundle", "base.bundle"}));
  StepFrames(3);
  ASSERT_EQ(progress.size(), 4u);  // once at the start, then once per frame
  for (const auto& [p, t] : progress) {
    EXPECT_FLOAT_EQ(p, 0.5f);
    EXPECT_FLOAT_EQ(t, 1048576.0f);
  }
  FakeLoads::CompleteAll(true);
  ASSERT_TRUE(StepUntilNet([&] { return !reports.empty() && reports.back() == "complete"; }));
  StepFrames(3);
  // Still the 1 + 3 reports from before the completion: the frames stepped since then add none, so
  // progress ends with the download.
  EXPECT_EQ(progress.size(), 4u);
  // With a total size the handle is kept while progress is read and is invalid once the run is
  // over.
  EXPECT_FALSE(System().downloadHandle.IsValid());
  EXPECT_EQ(reports, (std::vector<std::string>{"delegate begin", "delegate end", "complete"}));
}

// The extra frames after the first report give a second callback time to appear. The request count
// of 0 shows that a failed bundle download ends the run before the version file is fetched.
TEST_F(ResourceSystemDownloadTest, FailedDownloadReportsTheFailure) {
  LoadCatalog();
  Callbacks();
  System().DownloadAsset();
  FakeLoads::CompleteAll(false);
  ASSERT_TRUE(StepUntil([&] { return !reports.empty(); }));
  StepFrames(3);
  EXPECT_EQ(reports, std::vector<std::string>{"failed"});
  EXPECT_TRUE(logs->Contains(LogType::Error, "[AAS] Content资源下载失败，触发失败回调"));
  EXPECT_EQ(server.RequestCount("/Zentra21/Linux/res_version.txt"), 0);
}

// The catalog has no locations, so neither the empty label nor the base label resolves. No load
// reaches the provider, and the failure arrives without CompleteAll.
TEST_F(ResourceSystemDownloadTest, KeysThatNameNothingFailTheDownload) {
  ShipContentSettings(CatalogText("MainContentCatalog", server.Url("/Zentra21/Linux/")));
  auto h = content::ContentSystem::InitializeAsync();
  ASSERT_TRUE(StepUntil([&] { return h.IsDone(); }));
  Callbacks();
  System().DownloadAsset();
  ASSERT_TRUE(StepUntil([&] { return !reports.empty(); }));
  EXPECT_EQ(reports, std::vector<std::string>{"failed"});
}

// The delegate is registered so that an unwanted start would be visible as "delegate begin" in
// reports. The bundles succeed, but the version file answers 404, and that alone turns the run
// into a failure.
TEST_F(ResourceSystemDownloadTest, VersionUpdateFailureAfterTheDownloadSkipsTheFirstPackageStep) {
  LoadCatalog("/gone/Linux/");
  Callbacks();
  RegisterDelegate();
  System().DownloadAsset();
  FakeLoads::CompleteAll(true);
  ASSERT_TRUE(StepUntilNet([&] { return !reports.empty(); }));
  StepFrames(5);
  EXPECT_EQ(reports, std::vector<std::string>{"failed"});
  EXPECT_TRUE(logs->Contains(LogType::Error, "[AAS] 版本信息更新失败，触发失败回调"));
  EXPECT_FALSE(logs->Contains("开始下载首包资源"));
}

// --- the content version file ---

class ResourceSystemResVersionTest : public ResourceSystemDownloadTest {
 protected:
  // Collects the results in a vector instead of a flag, so a callback that fires twice within the
  // two extra frames makes the comparison fail. EXPECT is used because ASSERT cannot appear in a
  // function that returns a value.
  std::vector<bool> Update() {
    std::vector<bool> results;
    ResourceSystemTestAccess::UpdateResVersion(System(), [&](bool ok) { results.push_back(ok); });
    EXPECT_TRUE(StepUntilNet([&] { return !results.empty(); }));
    StepFrames(2);
    return results;
  }
  static int Stored() {
    PlayerPrefs::Reload();
    return PlayerPrefs::GetInt("Project_Catalog_ResVersion", -1);
  }
};

// Each row starts with 7 stored. A body that parses replaces it, negative numbers included, while
// a rejected one leaves 7 in place. "1.5" is refused as a whole instead of being cut to 1.
TEST_F(ResourceSystemResVersionTest, BodiesTable) {
  struct Case {
    const char* folder;
    bool ok;
    int stored;
    std::string line;
  };
  const Case cases[] = {
      {"/Zentra21/Linux/", true, 42, "[AAS] 资源版本号更新成功: 7 -> 42"},
      {"/bad/Linux/", false, 7, "[AAS] UpdateVersionInfo failed : not a number, content: '1.5'"},
      {"/neg/Linux/", true, -3, "[AAS] 资源版本号更新成功: 7 -> -3"},
      {"/empty/Linux/", false, 7, "[AAS] UpdateVersionInfo failed : empty"},
      {"/huge/Linux/", false, 7,
       "[AAS] UpdateVersionInfo failed : Response body larger than the limit of 4096 bytes, ResponseCode: 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // Ends the content system left by the previous row, so that LoadCatalog initializes it anew
    // with this row's remote folder.
    content::ContentSystem::Shutdown();
    LoadCatalog(c.folder);
    PlayerPrefs::SetInt("Project_Catalog_ResVersion", 7);
    PlayerPrefs::Save();
    // Without this, a line logged by an earlier row could satisfy the Contains checks of the
    // current one.
    logs->Clear();
    EXPECT_EQ(Update(), std::vector<bool>{c.ok});
    EXPECT_EQ(Stored(), c.stored);
    EXPECT_TRUE(logs->Contains(c.ok ? LogType::Warning : LogType::Error, c.line));
    EXPECT_TRUE(logs->Contains(LogType::Warning,
                               "[AAS] UpdateVersionInfo : " + server.Url(std::string(c.folder) + "res_version.txt")));
  }
}

// The route is registered with a plain space while the logged address carries %20, so the encoded
// request has to decode to the same path. The stored 9 proves that the body really came from that
// route.
TEST_F(ResourceSystemResVersionTest, FolderWithASpaceIsFetched) {
  LoadCatalog("/Zentra 21/Linux/");
  EXPECT_EQ(Update(), std::vector<bool>{true});
  EXPECT_TRUE(logs->Contains(LogType::Warning,
                             "[AAS] UpdateVersionInfo : " + server.Url("/Zentra%2021/Linux/res_version.txt")));
  EXPECT_EQ(Stored(), 9);
}

TEST_F(ResourceSystemResVersionTest, FirstStoreShowsMinusOneAndTheReadBack) {
  LoadCatalog();
  EXPECT_EQ(Update(), std::vector<bool>{true});
  EXPECT_TRUE(logs->Contains("[AAS] 资源版本号更新成功: -1 -> 42"));
  EXPECT_TRUE(logs->Contains("[AAS] 验证保存结果: 42"));
  EXPECT_EQ(Stored(), 42);
}

// A probe request supplies the error text, so the expected line follows the engine's wording
// instead of repeating it here. The stored 5 must survive the failed update.
TEST_F(ResourceSystemResVersionTest, NotFoundLogsTheErrorAndTheResponseCode) {
  LoadCatalog("/gone/Linux/");
  PlayerPrefs::SetInt("Project_Catalog_ResVersion", 5);
  PlayerPrefs::Save();
  // The error text of the same request, as the engine reports it.
  auto probe = engine::WebRequest::Get(server.Url("/gone/Linux/res_version.txt"));
  auto op = probe->SendWebRequest();
  ASSERT_TRUE(StepUntilNet([&] { return probe->isDone(); }));
  ASSERT_EQ(probe->responseCode(), 404);
  ASSERT_FALSE(probe->error().empty());
  // Drops whatever the probe logged, so the check below sees only the lines of the update itself.
  logs->Clear();
  EXPECT_EQ(Update(), std::vector<bool>{false});
  EXPECT_TRUE(
      logs->Contains(LogType::Error, "[AAS] UpdateVersionInfo failed : " + probe->error() + ", ResponseCode: 404"));
  EXPECT_EQ(Stored(), 5);
}

// No catalog is loaded, so there is no address to ask. The callback receives false inside the
// starting call, which is why the result is checked without stepping a frame.
TEST_F(ResourceSystemResVersionTest, NoRemoteLocationFailsAtOnce) {
  std::vector<bool> results;
  ResourceSystemTestAccess::UpdateResVersion(System(), [&](bool ok) { results.push_back(ok); });
  EXPECT_EQ(results, std::vector<bool>{false});
  EXPECT_TRUE(logs->Contains(LogType::Error, "[AAS] RemoteResVersionFile url is empty"));
}

// The last path segment of the hash address is replaced by res_version.txt and the address is
// normalized: scheme and host become lower case, default ports 80 and 443 vanish, and dot segments
// are resolved. For /a/./b/../c/ the "." is dropped and ".." removes b, leaving /a/c/. A lone %
// becomes %25, while an existing %20 is not encoded twice.
TEST_F(ResourceSystemResVersionTest, AddressResolvedAgainstTheRemoteFolder) {
  struct Case {
    std::string hashAddress, expected;
  };
  const std::string port = std::to_string(server.port());
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/Zentra21/Linux/catalog_Zentra21.hash",
       "http://127.0.0.1:" + port + "/Zentra21/Linux/res_version.txt"},
      {"HTTP://LOCALHOST:80/a/./b/../c/catalog.hash", "http://localhost/a/c/res_version.txt"},
      {"https://cdn.example.test:443/Zentra21/catalog.hash", "https://cdn.example.test/Zentra21/res_version.txt"},
      {"Zentra21/Linux/catalog.hash", ""},  // not an absolute address: no location
      // Bytes an address cannot hold are percent-encoded; what is encoded already stays.
      {"http://cdn.test/Zentra 21/a b/catalog.hash", "http://cdn.test/Zentra%2021/a%20b/res_version.txt"},
      {"http://cdn.test/a%20b/catalog.hash", "http://cdn.test/a%20b/res_version.txt"},
      {"http://cdn.test/50%/catalog.hash", "http://cdn.test/50%25/res_version.txt"},
      {"http://cdn.test/\xe4\xb8\xad/catalog.hash", "http://cdn.test/%E4%B8%AD/res_version.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hashAddress);
    content::ContentSystem::Shutdown();
    // Written out by hand because CatalogText appends a fixed hash file name to a folder, whereas
    // here the complete hash address is the input under test.
    ShipContentSettings(nlohmann::json({{"formatVersion", 1},
                                        {"locatorId", "MainContentCatalog"},
                                        {"remoteHash", c.hashAddress},
                                        {"locations", nlohmann::json::array()}})
                            .dump());
    auto h = content::ContentSystem::InitializeAsync();
    ASSERT_TRUE(StepUntil([&] { return h.IsDone(); }));
    EXPECT_EQ(ResourceSystemTestAccess::ResVersionUrl(System()), c.expected);
  }
}

}  // namespace
