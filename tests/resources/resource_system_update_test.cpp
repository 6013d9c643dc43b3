// The remote resource root (SetUpdateInfo against the local backend) and the remote catalog
// update check against a content endpoint on 127.0.0.1.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/LoopbackServer.h"
#include "platform/content/ContentHash.h"
#include "resource_system_fixture.h"

using namespace resource_test;
using engine::LogType;
using engine::PlayerPrefs;

namespace {

// The tests drive ResourceSystem with loopback servers and judge it by what it leaves behind:
// ResourceInfo::BaseUrl, catalog files, stored preferences and log lines. The first group makes
// the backend answer, fail or stay unasked, then checks which root SetUpdateInfo settles on and
// how often its finish callback runs. The second group puts a local catalog in place, lets the
// endpoint's hash and catalog decide the outcome, and has Run take the check to its no-update
// callback. The endpoint must be set up before Run, because Run sends the requests.
constexpr const char* kRun = "/api/functions/run";

class ResourceSystemSetUpdateInfoTest : public ResourceSystemFixture {
 protected:
  // Makes the next server-function call answer with this result object.
  void NextResult(const nlohmann::json& functionResult) {
    // The fault stands for one request, so a test with several calls adds a new one before each.
    // The body is well-formed JSON with status 200, which leaves the content of functionResult as
    // the thing under test.
    backend->faults().Add(
        {.kind = devserver::Fault::Kind::Garbage,
         .path = kRun,
         .count = 1,
         .httpCode = 200,
         .body = nlohmann::json({{"functionName", "get_content_url"}, {"functionResult", functionResult}}).dump()});
  }
  // Calls SetUpdateInfo; returns the calls of finish seen right after it returned.
  int Call(int& calls) {
    // The callback holds a reference to the caller's counter, so that variable must live until the
    // answer has arrived. A result of 1 means finish ran inside SetUpdateInfo, 0 that it is still
    // to come.
    System().SetUpdateInfo([&calls] { ++calls; });
    return calls;
  }
  const std::string kDefault = std::string(kCdn) + "/Zentra21";
};

TEST_F(ResourceSystemSetUpdateInfoTest, NotSignedInOrFirstOpenTakesTheDefaultAtOnce) {
  StartBackend("http://127.0.0.1:9/served");
  SignIn();
  struct Case {
    bool loggedIn, firstOpen;
  };
  // The fourth combination, signed in and not a first open, is the one that asks the backend; the
  // next test covers it.
  for (Case c : {Case{false, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(std::to_string(c.loggedIn) + std::to_string(c.firstOpen));
    BackendManager::IsLoggedIn = c.loggedIn;
    BackendManager::IsFirstOpen = c.firstOpen;
    // A wrong value beforehand proves that the default is written and not just left in place.
    ResourceInfo::BaseUrl = "stale";
    int calls = 0;
    EXPECT_EQ(Call(calls), 1);  // before SetUpdateInfo returns
    EXPECT_EQ(ResourceInfo::BaseUrl, kDefault);
    // Extra frames give a late second call of finish the chance to show up.
    StepFrames(5);
    EXPECT_EQ(calls, 1);
  }
  EXPECT_EQ(backend->store().RequestCount(kRun), 0);
}

TEST_F(ResourceSystemSetUpdateInfoTest, SignedInTakesTheServedRoot) {
  StartBackend("http://127.0.0.1:9/served/Zentra21");
  SignIn();
  int calls = 0;
  EXPECT_EQ(Call(calls), 0);
  ASSERT_TRUE(StepUntilNet([&] { return calls > 0; }));
  StepFrames(3);
  EXPECT_EQ(calls, 1);
  // The served text is taken as it stands; nothing like the default's "/Zentra21" is appended to
  // it.
  EXPECT_EQ(ResourceInfo::BaseUrl, "http://127.0.0.1:9/served/Zentra21");
  EXPECT_EQ(backend->store().RequestCount(kRun), 1);
}

TEST_F(ResourceSystemSetUpdateInfoTest, ServedResultsTable) {
  StartBackend("unused");
  SignIn();
  struct Case {
    const char* name;
    nlohmann::json result;
    std::optional<std::string> before;
    std::string after;
  };
  // An empty text selects the default, while a missing or null member keeps the earlier root and
  // falls back to the default when there was none. A number is taken in its text form, so 42
  // replaces "R" with "42".
  const Case cases[] = {
      {"empty text", {{"messageValue", ""}}, std::nullopt, kDefault},
      {"no member keeps R", nlohmann::json::object(), "R", "R"},
      {"no member, nothing before", nlohmann::json::object(), std::nullopt, kDefault},
      {"null keeps R", {{"messageValue", nullptr}}, "R", "R"},
      {"number in text form", {{"messageValue", 42}}, "R", "42"},
      {"not an object", "http://x", "R", "R"},
      {"absent result", nullptr, std::nullopt, kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResourceInfo::BaseUrl = c.before;
    // The prepared answer must be in place before the request leaves, hence NextResult ahead of
    // Call.
    NextResult(c.result);
    int calls = 0;
    Call(calls);
    ASSERT_TRUE(StepUntilNet([&] { return calls > 0; }));
    EXPECT_EQ(ResourceInfo::BaseUrl, c.after);
  }
}

TEST_F(ResourceSystemSetUpdateInfoTest, ErrorsTakeTheDefaultSilently) {
  StartBackend("http://127.0.0.1:9/served");
  SignIn();
  // With a root already set, the default at the end shows that an error overwrites it, unlike an
  // answer without the member, which keeps it.
  ResourceInfo::BaseUrl = "R";
  devserver::Fault fault;
  fault.kind = devserver::Fault::Kind::Fail;
  fault.path = kRun;
  fault.httpCode = 503;
  backend->faults().Add(fault);
  // Clearing after the sign-in leaves AasLines with just what the failing call writes.
  logs->Clear();
  int calls = 0;
  Call(calls);
  ASSERT_TRUE(StepUntilNet([&] { return calls > 0; }));
  StepFrames(3);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ResourceInfo::BaseUrl, kDefault);
  EXPECT_TRUE(AasLines().empty());
}

TEST_F(ResourceSystemSetUpdateInfoTest, FlagSetWithoutASessionIsTheErrorRoad) {
  BackendManager::IsLoggedIn = true;  // the client holds no session: it refuses the call
  int calls = 0;
  // Finish has already run when Call returns, so a refused call needs no frame to end, whereas the
  // HTTP error above arrives in a later one.
  EXPECT_EQ(Call(calls), 1);
  EXPECT_EQ(ResourceInfo::BaseUrl, kDefault);
}

// --- remote catalog update check ---

class ResourceSystemUpdateCheckTest : public ResourceSystemFixture {
 protected:
  // The catalogs embed the server's URL, so the server starts before they are built. The four
  // files get four different texts, which lets a test tell which of them were rewritten and from
  // what.
  void SetUp() override {
    ResourceSystemFixture::SetUp();
    server.Start();
    remoteBase = server.Url("/Zentra21/Linux/");
    localCatalog = CatalogText("MainContentCatalog", remoteBase);
    // This bundle is the whole difference between the two catalogs. Its primary key and its label
    // are what a successful update puts into _updateKeys.
    nlohmann::json locations = nlohmann::json::array({{{"primaryKey", "ui.bundle"},
                                                       {"internalId", remoteBase + "ui.bundle"},
                                                       {"provider", "AesAssetBundleProvider"},
                                                       {"type", "Bundle"},
                                                       {"keys", {"BaseResLabel"}},
                                                       {"bundle", {{"bundleName", "ui"}, {"hash", "abc"}}}}});
    remoteCatalog = CatalogText("MainContentCatalog", remoteBase, locations);
    ShipContentSettings(localCatalog);
    WriteFile(F(), localCatalog);
    WriteFile(H(), "local-hash");
    WriteFile(B(), "older backup");
    WriteFile(BH(), "older backup hash");
  }
  // The hash decides whether an update is found: "local-hash" equals the stored one and means
  // none. With catalogToo false the hash still arrives but the catalog answers 404, so an update
  // is found and then fails.
  void Serve(const std::string& hash, bool catalogToo) {
    server.Serve("/Zentra21/Linux/catalog_Zentra21.hash", hash);
    if (catalogToo)
      server.Serve("/Zentra21/Linux/catalog_Zentra21.json", remoteCatalog);
    else
      server.Serve("/Zentra21/Linux/catalog_Zentra21.json", "", {.status = 404});
  }
  // A failed ASSERT leaves this function but not the test that called it, so the caller's checks
  // still run afterwards.
  void Run() {
    auto init = content::ContentSystem::InitializeAsync();
    ASSERT_TRUE(StepUntil([&] { return init.IsDone(); }));
    ASSERT_EQ(init.Status(), content::AsyncOperationStatus::Succeeded) << init.ErrorMessage();
    content::ContentSystem::Release(init);
    ResourceSystem& rs = System();
    Step();
    // The third callback is the sole one set, and both failed and successful checks end in it
    // here.
    rs.SetCallBack(
        nullptr, nullptr, [this] { ++noUpdate; }, nullptr, nullptr);
    // Hooked up just before the check, so forwarded starts with the check's own lines; the exact
    // list in the success test depends on that.
    ABResDownloadProxy::WriteToLogFile = [this](const std::string& l) { forwarded.push_back(l); };
    ResourceSystemTestAccess::CheckCatalogUpdate(rs);
    ASSERT_TRUE(StepUntilNet([&] { return noUpdate > 0; }));
    StepFrames(3);
    EXPECT_EQ(noUpdate, 1);
  }
  std::vector<std::string> Forwarded(const std::string& text) const {
    std::vector<std::string> out;
    for (const auto& l : forwarded)
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }

  testing_support::LoopbackServer server;
  std::string remoteBase, localCatalog, remoteCatalog;
  int noUpdate = 0;
  std::vector<std::string> forwarded;
};

TEST_F(ResourceSystemUpdateCheckTest, CheckFailedReportsNoUpdateAndTouchesNothing) {
  server.Serve("/Zentra21/Linux/catalog_Zentra21.hash", "", {.status = 404});
  Run();
  EXPECT_TRUE(logs->Contains(LogType::Log, "[AAS] OnCheckCatalogUpdate Failed Reason: handle.Status not Succeeded"));
  // A failed check changes no state, so no CatalogState line is written.
  EXPECT_TRUE(Forwarded("CatalogState").empty());
  EXPECT_EQ(ReadFile(B()), "older backup");
  EXPECT_EQ(ReadFile(F()), localCatalog);
  EXPECT_FALSE(logs->Contains("开始检查首包资源下载需求"));
}

TEST_F(ResourceSystemUpdateCheckTest, NoUpdateGoesToTheFirstPackageCheckWithoutBackup) {
  Serve("local-hash", true);
  Run();
  EXPECT_TRUE(logs->Contains(LogType::Log, "[AAS] 没有catalog更新，直接进行首包资源检查"));
  EXPECT_EQ(ReadFile(B()), "older backup");
  EXPECT_EQ(Forwarded("CatalogState"),
            std::vector<std::string>{"[ResourceSystem] [WARNING] [AAS] CatalogState 变更 : DownloadSucceed"});
  // The catalog is on offer, yet equal hashes mean it is never requested.
  EXPECT_EQ(server.RequestCount("/Zentra21/Linux/catalog_Zentra21.json"), 0);
}

TEST_F(ResourceSystemUpdateCheckTest, FailedUpdatePersistsTheFailureAndSkipsTheFirstPackageCheck) {
  Serve("remote-hash", false);
  Run();
  EXPECT_EQ(Forwarded("CatalogState"),
            std::vector<std::string>{"[ResourceSystem] [WARNING] [AAS] CatalogState 变更 : UpdateCatalogFailed"});
  // Reloading first makes the next line check what was stored, not just a value held in memory.
  PlayerPrefs::Reload();
  EXPECT_EQ(PlayerPrefs::GetInt("Project_Catalog_State", -1), 1);
  EXPECT_EQ(ReadFile(B()), localCatalog);  // the backup was taken before the update began
  EXPECT_EQ(ReadFile(BH()), "local-hash");
  EXPECT_EQ(ReadFile(F()), localCatalog);
  EXPECT_FALSE(logs->Contains("开始检查首包资源下载需求"));
  EXPECT_TRUE(System()._updateKeys.empty());
}

TEST_F(ResourceSystemUpdateCheckTest, SucceededUpdateBacksUpFirstPersistsAndFillsTheKeys) {
  // The hash is computed from the remote catalog's text, and the same value must replace
  // "local-hash" in the stored hash file.
  Serve(content::ContentHashText(remoteCatalog), true);
  Run();
  EXPECT_EQ(ReadFile(B()), localCatalog);
  EXPECT_EQ(ReadFile(BH()), "local-hash");
  EXPECT_EQ(ReadFile(F()), remoteCatalog);
  EXPECT_EQ(ReadFile(H()), content::ContentHashText(remoteCatalog));
  EXPECT_EQ(Forwarded("CatalogState"),
            (std::vector<std::string>{"[ResourceSystem] [WARNING] [AAS] CatalogState 变更 : UpdateCatalogSucceed",
                                      "[ResourceSystem] [WARNING] [AAS] CatalogState 变更 : DownloadSucceed"}));
  PlayerPrefs::Reload();
  // Two states were passed through; the stored number belongs to the last one, DownloadSucceed.
  EXPECT_EQ(PlayerPrefs::GetInt("Project_Catalog_State", -1), 3);
  EXPECT_EQ(System()._updateKeys, (std::vector<std::string>{"ui.bundle", "BaseResLabel"}));
  // The full list fixes the order as well as the wording. With no download coroutine registered,
  // the first-package check logs a warning, counts as done and still leads to DownloadSucceed.
  const std::vector<std::string> expected = {
      "[ResourceSystem] [INFO] [AAS] 检测到catalog更新，这是正常的资源检测流程",
      "[ResourceSystem] [INFO] [AAS] 需要更新的catalog: MainContentCatalog; ",
      "[ResourceSystem] [WARNING] [AAS] 开始更新catalog以获取最新的资源hash信息",
      "[ResourceSystem] [WARNING] [AAS] CatalogState 变更 : UpdateCatalogSucceed",
      "[ResourceSystem] [INFO] [AAS] Catalog更新完成，调用ABResDownloadManager进行首包资源检查",
      "[ResourceSystem] [INFO] [AAS] 开始检查首包资源下载需求",
      "[ResourceSystem] [WARNING] [AAS] ABResDownloadProxy.DownloadAllRequiredResourcesCoroutine "
      "未初始化，跳过首包资源检查",
      "[ResourceSystem] [INFO] [AAS] ABResDownloadManager首包资源检查完成",
      "[ResourceSystem] [WARNING] [AAS] CatalogState 变更 : DownloadSucceed",
  };
  EXPECT_EQ(forwarded, expected);
}

TEST_F(ResourceSystemUpdateCheckTest, TwoCatalogsListedWithTheTrailingSeparator) {
  Serve("remote-hash", true);
  server.Serve("/dlc/catalog_Zentra21.hash", "dlc-remote");
  // Replaces the settings written by SetUp, so that a second catalog is known locally. Its
  // endpoint serves a hash but no catalog, which is enough because the test looks at the listing
  // line alone.
  WriteFile(Runtime() / "settings.json", R"({"catalogs": ["catalog_Zentra21.json", "dlc.json"]})");
  WriteFile(Runtime() / "dlc.json", CatalogText("Dlc", server.Url("/dlc/")));
  Run();
  auto lines = Forwarded("需要更新的catalog: ");
  ASSERT_EQ(lines.size(), 1u);
  // Either order of the two names is accepted; what is fixed is the "; " after each, the last
  // included.
  EXPECT_TRUE(lines[0] == "[ResourceSystem] [INFO] [AAS] 需要更新的catalog: MainContentCatalog; Dlc; " ||
              lines[0] == "[ResourceSystem] [INFO] [AAS] 需要更新的catalog: Dlc; MainContentCatalog; ")
      << lines[0];
}

}  // namespace
