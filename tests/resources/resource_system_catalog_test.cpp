// Local catalog versions, backups and restores, on real files in a temporary data folder.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/DurableFile.h"
#include "resource_system_fixture.h"

using namespace resource_test;
using engine::LogType;
using engine::PlayerPrefs;

namespace {

// A catalog text the content system can load, giving one locator with the id MainContentCatalog.
// Tests that wait for a reload and then look at locators put this in place of the marker texts
// used elsewhere.
const std::string kMain = CatalogText("MainContentCatalog");

// Fixture for the tests below. They set up preferences and files, run one catalog routine and then
// compare file contents, preferences and the ordered log lines. Because whole log lists are
// compared, changing the wording or the order of a logged step breaks tests even when the files
// come out right.
class ResourceSystemCatalogTest : public ResourceSystemFixture {
 protected:
  // The base set-up has to run first, since the shipped files are laid over what it prepares. The
  // texts are markers: a later read of "shipped catalog", "old catalog" or "backup catalog" tells
  // which copy a file came from.
  void SetUp() override {
    ResourceSystemFixture::SetUp();
    ShipCatalog("shipped catalog", "shipped hash");
  }
  // Preferences as a previous start of `version` left them.
  void Recorded(const std::string& version, const std::string& last, int resVersion, int state) {
    PlayerPrefs::SetString("Project_Catalog_AppVersion", version);
    PlayerPrefs::SetString("AAS_LastAppVersion", last);
    PlayerPrefs::SetInt("Project_Catalog_ResVersion", resVersion);
    // The numbers stand for the names the log shows: 0 None, 1 UpdateCatalogFailed, 2
    // UpdateCatalogSucceed, 3 DownloadSucceed.
    PlayerPrefs::SetInt("Project_Catalog_State", state);
    // Saved because ExpectDurable reloads the preferences before it reads them; a value that was
    // only set might not be there any more.
    PlayerPrefs::Save();
  }
  // Writes catalog and hash together, since the routines under test treat them as one pair. A test
  // that needs half a pair removes or skips the other file itself.
  void LocalFiles(const std::string& catalog = "old catalog", const std::string& hash = "old hash") {
    WriteFile(F(), catalog);
    WriteFile(H(), hash);
  }
  // A fresh installation of application version `app` whose previous start (of `recorded`, with
  // content version 9 and the given catalog state) left the local catalog files.
  void ReinstallAs(const std::string& app, const std::string& recorded, int state) {
    // The version is set before the set-up runs again, so the new fixture state starts with it.
    // The preferences and local files come last, on top of the fresh set-up.
    appVersion = app;
    TearDown();
    SetUp();
    rs_ = nullptr;
    // The recorded version goes into both version keys. Content version 9 can be told from the 0
    // that a reset writes, so a test sees whether it was kept.
    Recorded(recorded, recorded, 9, state);
    LocalFiles();
  }
  // A locator loaded into the content system, so that its removal can be seen.
  void LoadSomeLocator() {
    // This file lies outside the folder that DataFiles() lists: FirstStartAfterInstallation calls
    // this helper and still finds just the two catalog files there.
    WriteFile(dataDir->path() / "extra.json", CatalogText("Extra"));
    bool done = false;
    content::ContentSystem::LoadContentCatalogAsync((dataDir->path() / "extra.json").string()).Completed([&](auto) {
      done = true;
    });
    // The callback writes to a local variable by reference, so the helper must not return before
    // the load has completed.
    ASSERT_TRUE(StepUntil([&] { return done; }));
    ASSERT_EQ(content::ContentSystem::ResourceLocators().size(), 1u);
  }
  static void ExpectDurable(const std::string& key, const std::string& value) {
    PlayerPrefs::Reload();
    EXPECT_EQ(PlayerPrefs::GetString(key, "<none>"), value) << key;
  }
  // The default -99 is no value a test expects, so a missing key fails here instead of passing as
  // 0. A plain 0 as argument selects this overload, being an exact match for int.
  static void ExpectDurable(const std::string& key, int value) {
    PlayerPrefs::Reload();
    EXPECT_EQ(PlayerPrefs::GetInt(key, -99), value) << key;
  }
};

// Nothing is recorded beforehand, so the start counts as a version change: the files are written,
// the content version goes to 0 and the loaded locator is removed.
TEST_F(ResourceSystemCatalogTest, FirstStartAfterInstallation) {
  LoadSomeLocator();
  logs->Clear();
  EXPECT_TRUE(ResourceSystemTestAccess::TryDeCompress(System()));
  EXPECT_EQ(ReadFile(F()), "shipped catalog");
  EXPECT_EQ(ReadFile(H()), "shipped hash");
  EXPECT_EQ(DataFiles(), (std::vector<std::string>{"catalog_Zentra21.hash", "catalog_Zentra21.json"}));
  ExpectDurable("Project_Catalog_AppVersion", "1.0.0");
  ExpectDurable("AAS_LastAppVersion", "1.0.0");
  ExpectDurable("Project_Catalog_ResVersion", 0);
  ExpectDurable("Project_Catalog_State", 0);
  EXPECT_TRUE(content::ContentSystem::ResourceLocators().empty());
  // The order matters: files first, then the versions, the state, and the locators last. With
  // nothing recorded, the change line shows an empty old version and the reset line shows content
  // version -1, while the first line already names 1.0.0 as the recorded version.
  const std::vector<std::string> expected = {
      "[AAS] 开始智能清理catalog文件，当前版本: 1.0.0, 记录版本: 1.0.0",
      "[AAS] 小版本升级或首次安装，只清理当前版本的catalog文件",
      "[AAS] TryDeCompressCatalogInResources Succeeded Last CatalogVersion = 1.0.0 Current InstalledVersion = 1.0.0",
      "[AAS] 检测到版本变化（ -> 1.0.0），清理Content缓存",
      "[AAS] 重置资源版本号: 首次安装或版本变化 (当前资源版本: -1)",
      "[AAS] CatalogState 变更 : None",
      "[AAS] 清理ResourceLocators，但保留bundle缓存",
  };
  EXPECT_EQ(AasLines(), expected);
  EXPECT_TRUE(logs->Contains(LogType::Warning, "[AAS] 小版本升级或首次安装"));
}

TEST_F(ResourceSystemCatalogTest, SecondStartOfTheSameVersionRewritesAndKeepsTheContentVersion) {
  Recorded("1.0.0", "1.0.0", 5, 0);
  LocalFiles();
  LoadSomeLocator();
  logs->Clear();
  // The result tells whether the application version changed, not whether files were written. Here
  // 1.0.0 meets 1.0.0, so it is false although both files are replaced by the shipped ones.
  EXPECT_FALSE(ResourceSystemTestAccess::TryDeCompress(System()));
  EXPECT_EQ(ReadFile(F()), "shipped catalog");
  EXPECT_EQ(ReadFile(H()), "shipped hash");
  ExpectDurable("Project_Catalog_ResVersion", 5);
  // The locator survives because clearing belongs to a version change; an unchanged version also
  // keeps content version 5.
  EXPECT_EQ(content::ContentSystem::ResourceLocators().size(), 1u);
  const std::vector<std::string> expected = {
      "[AAS] Catalog版本(1.0.0)等于App版本(1.0.0)，强制重新解压以确保catalog正确",
      "[AAS] 开始智能清理catalog文件，当前版本: 1.0.0, 记录版本: 1.0.0",
      "[AAS] 小版本升级或首次安装，只清理当前版本的catalog文件",
      "[AAS] [小版本升级] 删除当前版本catalog文件: catalog_Zentra21.json",
      "[AAS] [小版本升级] 删除当前版本hash文件: catalog_Zentra21.hash",
      "[AAS] TryDeCompressCatalogInResources Succeeded Last CatalogVersion = 1.0.0 Current InstalledVersion = 1.0.0",
      "[AAS] 版本未变化（1.0.0），保留现有缓存以提升性能",
      "[AAS] 保留现有资源版本号: 5",
      "[AAS] CatalogState 变更 : None",
  };
  EXPECT_EQ(AasLines(), expected);
}

TEST_F(ResourceSystemCatalogTest, UpgradeResetsTheContentVersionAndRemovesLocators) {
  appVersion = "1.1.0";
  TearDown();
  SetUp();
  // Content version 5 and state 3 are both different from 0, so the two resets that go with the
  // change from 1.0.0 to 1.1.0 can be seen in the stored values.
  Recorded("1.0.0", "1.0.0", 5, 3);
  LocalFiles();
  LoadSomeLocator();
  logs->Clear();
  EXPECT_TRUE(ResourceSystemTestAccess::TryDeCompress(System()));
  EXPECT_EQ(ReadFile(F()), "shipped catalog");
  ExpectDurable("Project_Catalog_AppVersion", "1.1.0");
  ExpectDurable("AAS_LastAppVersion", "1.1.0");
  ExpectDurable("Project_Catalog_ResVersion", 0);
  ExpectDurable("Project_Catalog_State", 0);
  EXPECT_TRUE(logs->Contains("[AAS] 检测到版本变化（1.0.0 -> 1.1.0），清理Content缓存"));
  EXPECT_TRUE(logs->Contains("[AAS] 重置资源版本号: 首次安装或版本变化 (当前资源版本: 5)"));
  EXPECT_FALSE(logs->Contains("Catalog版本("));  // lower recorded version: no comparison line
  EXPECT_TRUE(content::ContentSystem::ResourceLocators().empty());
}

// Recorded versions that do not allow the rewrite: nothing is touched and the state survives.
TEST_F(ResourceSystemCatalogTest, RecordedVersionNotLowerLeavesEverythingAsItWas) {
  struct Case {
    std::string recorded, app, line;
  };
  // Between two plain version numbers, an extra part makes the longer one higher when the shared
  // parts are equal: 1.2.0 is above 1.2. If either text is not such a number, just the leading
  // numbers present in both decide: 2.0 against 1.9-beta compares 2 with 1.
  const Case cases[] = {
      {"2.0.0", "1.0.0", "[AAS] Catalog版本(2.0.0)高于App版本(1.0.0)，跳过解压"},
      {"1.2.0", "1.2", "[AAS] Catalog版本(1.2.0)高于App版本(1.2)，跳过解压"},
      // Not version numbers: the leading numbers both have show the recorded version newer.
      {"1.2.4-rc1", "1.2.3", "[AAS] Catalog版本(1.2.4-rc1)高于App版本(1.2.3)，跳过解压"},
      {"2.0", "1.9-beta", "[AAS] Catalog版本(2.0)高于App版本(1.9-beta)，跳过解压"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded + " / " + c.app);
    // State 2 and content version 9 would both become 0 if the routine went on past the version
    // check, so the stored values below prove that it stopped there.
    ReinstallAs(c.app, c.recorded, 2);
    WriteFile(B(), "bak");
    logs->Clear();
    EXPECT_FALSE(ResourceSystemTestAccess::TryDeCompress(System()));
    // Exactly one line: the version check comes before cleaning, writing and any change of
    // preferences.
    EXPECT_EQ(AasLines(), std::vector<std::string>{c.line});
    EXPECT_TRUE(logs->Contains(LogType::Warning, c.line));
    EXPECT_EQ(ReadFile(F()), "old catalog");
    EXPECT_EQ(ReadFile(H()), "old hash");
    EXPECT_EQ(ReadFile(B()), "bak");
    ExpectDurable("Project_Catalog_AppVersion", c.recorded);
    ExpectDurable("AAS_LastAppVersion", c.recorded);
    ExpectDurable("Project_Catalog_ResVersion", 9);
    ExpectDurable("Project_Catalog_State", 2);
  }
}

// Version texts that are not two to four numbers never lock the catalog: the shipped catalog is
// written, the versions recorded and the content version reset as for any version change.
TEST_F(ResourceSystemCatalogTest, VersionTextsThatAreNotNumbersNeverHoldTheRewrite) {
  struct Case {
    std::string recorded, app;
    bool equalLine;
    bool changed;
  };
  // The flag "changed" follows from the texts, not from the numbers. For 1.0.beta against 1.0.0
  // the shared numbers 1 and 0 are equal, so the recorded version is not newer and the rewrite
  // goes ahead; the texts differ, so it still counts as a version change.
  const Case cases[] = {
      {"1.0.0-beta", "1.0.0-beta", true, false},  // identical texts are equal
      {"1.2.3-rc1", "1.2.3", false, true},        // the numbers both have are equal: not newer
      {"1.2.3", "1.2.3-rc2", false, true},
      {"1.2.3-rc1", "1.2.4", false, true},  // lower
      {"1.0.beta", "1.0.0", false, true},
      {"1.0.0", "7", false, true},
      {"beta", "1.0", false, true},  // no numbers to compare
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded + " / " + c.app);
    ReinstallAs(c.app, c.recorded, 0);
    logs->Clear();
    EXPECT_EQ(ResourceSystemTestAccess::TryDeCompress(System()), c.changed);
    EXPECT_EQ(ReadFile(F()), "shipped catalog");
    EXPECT_EQ(ReadFile(H()), "shipped hash");
    EXPECT_EQ(logs->Contains("[AAS] Catalog版本(" + c.recorded + ")等于App版本(" + c.app +
                             ")，强制重新解压以确保catalog正确"),
              c.equalLine);
    EXPECT_FALSE(logs->Contains("跳过解压"));
    ExpectDurable("Project_Catalog_AppVersion", c.app);
    ExpectDurable("AAS_LastAppVersion", c.app);
    // ReinstallAs recorded 9. It stays in the first row, where the texts are identical, and
    // becomes 0 in the others.
    ExpectDurable("Project_Catalog_ResVersion", c.changed ? 0 : 9);
  }
}

// Runs the two routines in sequence on one system. The skipped rewrite must leave state 2 alone,
// because ClearCachedCatalog decides by it: with the state reset to 0 it would log None and leave
// the backup unused.
TEST_F(ResourceSystemCatalogTest, DowngradeThenClearCachedCatalogActsOnTheStateLeftBefore) {
  Recorded("2.0.0", "2.0.0", 9, 2);
  LocalFiles();
  WriteFile(B(), "backup catalog");
  WriteFile(BH(), "backup hash");
  ResourceSystem& rs = System();
  EXPECT_FALSE(ResourceSystemTestAccess::TryDeCompress(rs));
  logs->Clear();
  ResourceSystemTestAccess::ClearCachedCatalog(rs);
  EXPECT_EQ(ReadFile(F()), "backup catalog");
  EXPECT_EQ(ReadFile(H()), "backup hash");
  ExpectDurable("Project_Catalog_State", 0);
  const std::vector<std::string> expected = {
      "[AAS] 上一次更新状态：UpdateCatalogSucceed", "[AAS] 上次catalog更新成功但资源下载可能未完成",
      "[AAS] 检查是否需要从备份恢复catalog",        "[AAS] CatalogState 变更 : None",
      "[AAS] 已从备份恢复catalog，清理状态",
  };
  EXPECT_EQ(AasLines(), expected);
}

TEST_F(ResourceSystemCatalogTest, MatchingVersionWordsDeleteOnlyTheCurrentCatalog) {
  Recorded("1.0.0", "1.0.0", 1, 0);
  LocalFiles();
  WriteFile(B(), "bak");
  WriteFile(BH(), "bakhash");
  WriteFile(Data() / "catalog_Other.json", "other");
  WriteFile(Data() / "catalog_Other.hash", "other");
  // The start-up routine sets the names from the override text; words then agree.
  ShipOverride("Zentra22");
  ShipCatalog("shipped 22", "hash 22", "Zentra22");
  ResourceSystem& rs = System();
  // Set by hand because this test calls TryDeCompress directly. The word in these names, Zentra22,
  // now equals the override text, which selects the small clean-up of the current catalog's own
  // files.
  rs._catalogNameInResources = "catalog_Zentra22_json";
  rs._catalogName = "catalog_Zentra22.json";
  rs._bakCatalogName = "catalog_Zentra22_Bak.json";
  logs->Clear();
  EXPECT_FALSE(ResourceSystemTestAccess::TryDeCompress(rs));
  // Six files named Zentra21 or Other stay, backups included, since they are not the current
  // catalog. The two Zentra22 files are newly written from the package.
  EXPECT_EQ(DataFiles(),
            (std::vector<std::string>{"catalog_Other.hash", "catalog_Other.json", "catalog_Zentra21.hash",
                                      "catalog_Zentra21.json", "catalog_Zentra21_Bak.hash", "catalog_Zentra21_Bak.json",
                                      "catalog_Zentra22.hash", "catalog_Zentra22.json"}));
  EXPECT_EQ(ReadFile(Data() / "catalog_Zentra22.json"), "shipped 22");
  EXPECT_EQ(ReadFile(Data() / "catalog_Zentra22.hash"), "hash 22");
  EXPECT_TRUE(logs->Contains("[AAS] 新包的catalog版本（时间戳）: 'Zentra22'"));
  EXPECT_TRUE(logs->Contains("[AAS] 小版本升级或首次安装，只清理当前版本的catalog文件"));
}

TEST_F(ResourceSystemCatalogTest, DifferingVersionWordsDeleteEveryCatalogFileBackupIncluded) {
  Recorded("1.0.0", "1.0.0", 1, 0);
  LocalFiles();
  WriteFile(B(), "bak");
  WriteFile(BH(), "bakhash");
  WriteFile(Data() / "catalog_Other.json", "other");
  WriteFile(Data() / "catalog_notes.txt", "kept");
  WriteFile(Data() / "settings.json", "kept");
  // The override says Zentra22 while the system's names still say Zentra21. That difference alone
  // selects the full clean-up; the application version is unchanged, so the call below still
  // returns false.
  ShipOverride("Zentra22");
  logs->Clear();
  EXPECT_FALSE(ResourceSystemTestAccess::TryDeCompress(System()));
  // The Zentra21 pair is there because it was written again after the clean-up. The two kept files
  // show that a name needs both the catalog prefix and a json or hash ending to be deleted:
  // catalog_notes.txt has the wrong ending, settings.json the wrong prefix.
  EXPECT_EQ(DataFiles(), (std::vector<std::string>{"catalog_Zentra21.hash", "catalog_Zentra21.json",
                                                   "catalog_notes.txt", "settings.json"}));
  EXPECT_EQ(ReadFile(F()), "shipped catalog");
  auto lines = AasLines();
  EXPECT_TRUE(logs->Contains("[AAS] 检测到catalog时间戳变化: 'Zentra21' -> 'Zentra22'，判定为大版本升级"));
  EXPECT_TRUE(logs->Contains("[AAS] 大版本升级，清理所有旧版本的catalog文件"));
  int jsonLines = 0, hashLines = 0;
  bool hashBeforeJson = false;
  for (const auto& l : lines) {
    if (l.rfind("[AAS] [大版本升级] 删除旧的catalog json文件: ", 0) == 0) {
      ++jsonLines;
      // Set when a json line follows a hash line. It must stay false, as the json files are
      // deleted before the hash files.
      if (hashLines) hashBeforeJson = true;
    }
    if (l.rfind("[AAS] [大版本升级] 删除旧的catalog hash文件: ", 0) == 0) ++hashLines;
  }
  // Three json files go: Zentra21, its backup and Other. Just two hash files go, because Other was
  // given no hash.
  EXPECT_EQ(jsonLines, 3);
  EXPECT_EQ(hashLines, 2);
  EXPECT_FALSE(hashBeforeJson);
  EXPECT_TRUE(logs->Contains("[AAS] [大版本升级] 删除旧的catalog json文件: catalog_Zentra21_Bak.json"));
}

TEST_F(ResourceSystemCatalogTest, ShippedCatalogMissingWritesNothingButHandlesPreferences) {
  // Removing the hash alone is enough for the shipped catalog to count as missing, although its
  // catalog text is still there.
  fs::remove(Resources() / "catalog_Zentra21_hash.txt");
  WriteFile(F(), "local only");
  logs->Clear();
  EXPECT_TRUE(ResourceSystemTestAccess::TryDeCompress(System()));
  // The shipped files are checked before the clean-up begins. In the other order the local catalog
  // would be deleted with nothing to replace it.
  EXPECT_EQ(ReadFile(F()), "local only");
  EXPECT_FALSE(fs::exists(H()));
  EXPECT_TRUE(logs->Contains(LogType::Error, "[AAS] TryDeCompressCatalogInResources Error"));
  EXPECT_FALSE(logs->Contains("开始智能清理"));
  ExpectDurable("Project_Catalog_AppVersion", "1.0.0");
  ExpectDurable("Project_Catalog_State", 0);
}

TEST_F(ResourceSystemCatalogTest, ChangeCatalogStateLogsTheNameAndPersists) {
  ResourceSystemTestAccess::ChangeCatalogState(System(), AADownloadState::UpdateCatalogFailed);
  EXPECT_TRUE(logs->Contains(LogType::Warning, "[AAS] CatalogState 变更 : UpdateCatalogFailed"));
  ExpectDurable("Project_Catalog_State", 1);
}

TEST_F(ResourceSystemCatalogTest, ClearCachedCatalogPerState) {
  struct Case {
    int state;
    bool backupHash;
    std::vector<std::string> lines;
    int stateAfter;
    std::string catalogAfter;
  };
  // Only state 2 reaches for the backup, and it becomes 0 only when the restore worked. State 1 is
  // reset without touching files. States 3 and 7 are logged and kept, 7 as a bare number because
  // it has no name.
  const Case cases[] = {
      {0, true, {"[AAS] 上一次更新状态：None"}, 0, "old catalog"},
      {1,
       true,
       {"[AAS] 上一次更新状态：UpdateCatalogFailed", "[AAS] 上次catalog更新失败，重置状态继续",
        "[AAS] CatalogState 变更 : None"},
       0,
       "old catalog"},
      {2,
       true,
       {"[AAS] 上一次更新状态：UpdateCatalogSucceed", "[AAS] 上次catalog更新成功但资源下载可能未完成",
        "[AAS] 检查是否需要从备份恢复catalog", "[AAS] CatalogState 变更 : None", "[AAS] 已从备份恢复catalog，清理状态"},
       0,
       "backup catalog"},
      // Backup without its hash: nothing is copied, the restore does not count, the state stays.
      {2,
       false,
       {"[AAS] 上一次更新状态：UpdateCatalogSucceed", "[AAS] 上次catalog更新成功但资源下载可能未完成",
        "[AAS] 检查是否需要从备份恢复catalog", "[AAS] 备份恢复失败，但继续执行"},
       2,
       "old catalog"},
      {3, true, {"[AAS] 上一次更新状态：DownloadSucceed"}, 3, "old catalog"},
      {7, true, {"[AAS] 上一次更新状态：7"}, 7, "old catalog"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    // Empties the folder for each row. Otherwise the backup hash of an earlier row would still be
    // there in the row that needs it missing, and the restore would succeed.
    fs::remove_all(Data());
    LocalFiles();
    WriteFile(B(), "backup catalog");
    if (c.backupHash) WriteFile(BH(), "backup hash");
    PlayerPrefs::SetInt("Project_Catalog_State", c.state);
    // Needed for the rows where the routine leaves the state alone: ExpectDurable reloads, and a
    // value 3 or 7 that was never saved would not be certain to come back.
    PlayerPrefs::Save();
    logs->Clear();
    ResourceSystemTestAccess::ClearCachedCatalog(System());
    EXPECT_EQ(AasLines(), c.lines);
    ExpectDurable("Project_Catalog_State", c.stateAfter);
    EXPECT_EQ(ReadFile(F()), c.catalogAfter);
  }
}

TEST_F(ResourceSystemCatalogTest, BackupCopiesCatalogAndHashOverTheOldBackup) {
  LocalFiles("current", "current hash");
  WriteFile(B(), "older");
  WriteFile(BH(), "older hash");
  ResourceSystemTestAccess::BakCurrentCatalogFile(System());
  EXPECT_EQ(ReadFile(B()), "current");
  EXPECT_EQ(ReadFile(BH()), "current hash");
  // A successful backup logs nothing.
  EXPECT_TRUE(AasLines().empty());

  // Half a local pair gives no backup: its half beside the other half of the previous backup
  // would be a pair that does not belong together.
  struct Case {
    const char* name;
    bool catalog, hash;
    std::string line;
  };
  const Case cases[] = {
      {"hash missing", true, false,
       "[AAS] BakCurrentCatalogFile: catalog_Zentra21.json has no hash file beside it: no backup is kept"},
      {"catalog missing", false, true,
       "[AAS] BakCurrentCatalogFile: catalog_Zentra21.hash has no catalog beside it: no backup is kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalFiles("current", "current hash");
    // Makes a complete backup first, so that the second call has one to delete. Without it the
    // checks for missing backup files would pass even if the routine just returned early.
    ResourceSystemTestAccess::BakCurrentCatalogFile(System());
    ASSERT_EQ(ReadFile(BH()), "current hash");
    if (!c.catalog) fs::remove(F());
    if (!c.hash) fs::remove(H());
    if (c.catalog) WriteFile(F(), "newer");
    if (c.hash) WriteFile(H(), "newer hash");
    logs->Clear();
    ResourceSystemTestAccess::BakCurrentCatalogFile(System());
    EXPECT_FALSE(fs::exists(B()));
    EXPECT_FALSE(fs::exists(BH()));
    EXPECT_EQ(AasLines(), std::vector<std::string>{c.line});
    std::vector<bool> results;
    // Called without reload. No frame is stepped before the check, so the false must arrive during
    // the call itself, and just once.
    System().SwitchBackToBakedCatalog([&](bool ok) { results.push_back(ok); }, false);
    EXPECT_EQ(results, std::vector<bool>{false});
  }
}

TEST_F(ResourceSystemCatalogTest, RestoreThatFailsHalfWayLeavesTheLocalPairAsItWas) {
  // The hash's copy cannot be written (a folder where its temporary file goes, as a full disk
  // would refuse it): the restore is not done and the local catalog and hash still belong together.
  LocalFiles("current", "current hash");
  WriteFile(B(), "backup catalog");
  WriteFile(BH(), "backup hash");
  PlayerPrefs::SetInt("Project_Catalog_State", 2);
  // A folder at this path makes opening the temporary file for writing fail, while the catalog's
  // own temporary file can still be written.
  fs::create_directories(engine::TemporaryPathFor(H()));
  logs->Clear();
  std::vector<bool> results;
  System().SwitchBackToBakedCatalog([&](bool ok) { results.push_back(ok); }, false);
  EXPECT_EQ(results, std::vector<bool>{false});
  EXPECT_TRUE(logs->Contains(LogType::Error, "[AAS] SwitchBackToBakedCatalog Error: "));
  // If the catalog were moved into place before the hash's copy was known to be written, this
  // would read "backup catalog" beside "current hash".
  EXPECT_EQ(ReadFile(F()), "current");
  EXPECT_EQ(ReadFile(H()), "current hash");
  // Read without a reload, as the test set the value but did not save it. A failed restore leaves
  // the state at 2, so the restore can be tried again.
  EXPECT_EQ(PlayerPrefs::GetInt("Project_Catalog_State", -1), 2);
  EXPECT_FALSE(fs::exists(engine::TemporaryPathFor(F())));  // no staged copy left behind
  fs::remove_all(engine::TemporaryPathFor(H()));

  // Mended: the pair is restored whole.
  results.clear();
  System().SwitchBackToBakedCatalog([&](bool ok) { results.push_back(ok); }, false);
  EXPECT_EQ(results, std::vector<bool>{true});
  EXPECT_EQ(ReadFile(F()), "backup catalog");
  EXPECT_EQ(ReadFile(H()), "backup hash");
}

TEST_F(ResourceSystemCatalogTest, FailedBackupLeavesNoBackupToRestore) {
  // A copy that cannot be written (a folder where its temporary file goes, as a full disk would
  // refuse it) leaves no backup at all: a later restore reports false instead of restoring a
  // catalog and a hash that do not belong together, or the previous run's backup.
  struct Case {
    const char* name;
    fs::path blocked;
  };
  // Both halves are blocked in turn, because a failure at the second copy is the harder case: the
  // first new file may already be in place and has to go too.
  const Case cases[] = {{"catalog copy fails", engine::TemporaryPathFor(B())},
                        {"hash copy fails", engine::TemporaryPathFor(BH())}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Data());
    LocalFiles("current", "current hash");
    WriteFile(B(), "previous backup");
    WriteFile(BH(), "previous backup hash");
    fs::create_directories(c.blocked);
    logs->Clear();
    ResourceSystemTestAccess::BakCurrentCatalogFile(System());
    EXPECT_TRUE(logs->Contains(LogType::Error, "[AAS] BakCurrentCatalogFile Error: "));
    EXPECT_FALSE(fs::exists(B()));
    EXPECT_FALSE(fs::exists(BH()));
    fs::remove_all(c.blocked);

    PlayerPrefs::SetInt("Project_Catalog_State", 2);
    std::vector<bool> results;
    // Reload is requested, yet the answer comes without stepping a frame: with no backup there is
    // nothing to load.
    System().SwitchBackToBakedCatalog([&](bool ok) { results.push_back(ok); }, true);
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_EQ(ReadFile(F()), "current");
    EXPECT_EQ(ReadFile(H()), "current hash");
    EXPECT_EQ(PlayerPrefs::GetInt("Project_Catalog_State", -1), 2);
  }
}

TEST_F(ResourceSystemCatalogTest, SwitchBackToBakedCatalogWithReloadLoadsTheBackup) {
  // Marker texts that differ from the backup, so the checks below show that both files were
  // replaced before the reload read the catalog.
  LocalFiles("broken", "h");
  WriteFile(B(), kMain);
  WriteFile(BH(), "bh");
  PlayerPrefs::SetInt("Project_Catalog_State", 2);
  std::vector<bool> results;
  System().SwitchBackToBakedCatalog([&](bool ok) { results.push_back(ok); }, true);
  EXPECT_TRUE(results.empty());  // the reload completes in a later frame
  ASSERT_TRUE(StepUntil([&] { return !results.empty(); }));
  EXPECT_EQ(results, std::vector<bool>{true});
  EXPECT_EQ(ReadFile(F()), kMain);
  EXPECT_EQ(ReadFile(H()), "bh");
  ExpectDurable("Project_Catalog_State", 0);
  auto locators = content::ContentSystem::ResourceLocators();
  ASSERT_EQ(locators.size(), 1u);
  EXPECT_EQ(locators[0]->LocatorId(), "MainContentCatalog");
}

// Restoring the files and loading them are separate results. The callback reports the failed load,
// while the state is already 0 because the copies succeeded.
TEST_F(ResourceSystemCatalogTest, SwitchBackToBakedCatalogReportsAFailedReload) {
  WriteFile(B(), "not a catalog");
  WriteFile(BH(), "bh");
  std::vector<bool> results;
  System().SwitchBackToBakedCatalog([&](bool ok) { results.push_back(ok); }, true);
  ASSERT_TRUE(StepUntil([&] { return !results.empty(); }));
  // Extra frames give a second callback time to show up; the list must still hold a single false.
  StepFrames(3);
  EXPECT_EQ(results, std::vector<bool>{false});
  ExpectDurable("Project_Catalog_State", 0);  // the files were restored
}

TEST_F(ResourceSystemCatalogTest, SwitchBackToBakedCatalogWithoutACompleteBackup) {
  struct Case {
    bool catalog, hash;
    std::string catalogAfter, hashAfter;
  };
  // Nothing is copied unless both backup files are there: a backup catalog beside the current
  // hash would be a pair that does not belong together.
  const Case cases[] = {{false, false, "old catalog", "old hash"},
                        {true, false, "old catalog", "old hash"},
                        {false, true, "old catalog", "old hash"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.catalog) + std::to_string(c.hash));
    fs::remove_all(Data());
    LocalFiles();
    if (c.catalog) WriteFile(B(), "backup");
    if (c.hash) WriteFile(BH(), "backup hash");
    // State 1 must survive, as the state is changed only after a complete restore. Set without
    // saving, so it is read back below without a reload.
    PlayerPrefs::SetInt("Project_Catalog_State", 1);
    std::vector<bool> results;
    System().SwitchBackToBakedCatalog([&](bool ok) { results.push_back(ok); }, true);
    EXPECT_EQ(results, std::vector<bool>{false});  // at once
    EXPECT_EQ(ReadFile(F()), c.catalogAfter);
    EXPECT_EQ(ReadFile(H()), c.hashAfter);
    EXPECT_EQ(PlayerPrefs::GetInt("Project_Catalog_State", -1), 1);
  }
}

TEST_F(ResourceSystemCatalogTest, SwitchBackToCatalogInResourcesRestoresAndReloads) {
  // Replaces the fixture's marker text with a loadable catalog, so that the reload can end with
  // one locator.
  ShipCatalog(kMain, "shipped hash");
  LocalFiles("broken", "broken hash");
  WriteFile(B(), "bak");
  // An older version than the application's 1.0.0, so the check below can tell that the restore
  // records the current version.
  PlayerPrefs::SetString("Project_Catalog_AppVersion", "0.9");
  PlayerPrefs::SetInt("Project_Catalog_State", 2);
  int calls = 0;
  System().SwitchBackToCatalogInResources([&] { ++calls; });
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(StepUntil([&] { return calls > 0; }));
  StepFrames(3);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ReadFile(F()), kMain);
  EXPECT_EQ(ReadFile(H()), "shipped hash");
  // The backup stays because no differing version word was shipped; the next test ships one and
  // loses it.
  EXPECT_EQ(ReadFile(B()), "bak");
  ExpectDurable("Project_Catalog_AppVersion", "1.0.0");
  ExpectDurable("Project_Catalog_State", 0);
  EXPECT_EQ(content::ContentSystem::ResourceLocators().size(), 1u);
  const std::vector<std::string> expected = {
      "[AAS] 从Resources恢复catalog前，执行智能清理",
      "[AAS] [SwitchBackToCatalogInResources] catalog版本未变化，只清理当前版本文件",
      "[AAS] SwitchBackToCatalogInResources Succeeded",
      "[AAS] CatalogState 变更 : None",
  };
  EXPECT_EQ(AasLines(), expected);
}

TEST_F(ResourceSystemCatalogTest, SwitchBackToCatalogInResourcesWithANewVersionWordClearsAllCatalogs) {
  ShipOverride("Zentra30");
  LocalFiles();
  WriteFile(B(), "bak");
  WriteFile(BH(), "bak");
  int calls = 0;
  System().SwitchBackToCatalogInResources([&] { ++calls; });
  // The callback carries no result. It comes here too, although the shipped text is just the
  // fixture's marker.
  ASSERT_TRUE(StepUntil([&] { return calls > 0; }));
  // The backup pair is gone for good, while the local pair was deleted and then written again from
  // the package.
  EXPECT_EQ(DataFiles(), (std::vector<std::string>{"catalog_Zentra21.hash", "catalog_Zentra21.json"}));
  EXPECT_TRUE(logs->Contains("[AAS] [SwitchBackToCatalogInResources] 新包的catalog版本: 'Zentra30'"));
  EXPECT_TRUE(logs->Contains("[AAS] [SwitchBackToCatalogInResources] 检测到catalog版本变化，清理所有旧文件"));
  EXPECT_TRUE(
      logs->Contains("[AAS] [SwitchBackToCatalogInResources] 删除旧的catalog json文件: catalog_Zentra21_Bak.json"));
  EXPECT_TRUE(logs->Contains("[AAS] [SwitchBackToCatalogInResources] 删除旧的catalog hash文件: catalog_Zentra21.hash"));
}

TEST_F(ResourceSystemCatalogTest, SwitchBackToCatalogInResourcesWithoutShippedFilesOrLocalCatalog) {
  // Leaves neither a shipped nor a local catalog, so there is nothing to reload and the callback
  // runs inside the call instead of in a later frame.
  fs::remove_all(Resources());
  PlayerPrefs::SetInt("Project_Catalog_State", 2);
  int calls = 0;
  System().SwitchBackToCatalogInResources([&] { ++calls; });
  EXPECT_EQ(calls, 1);  // at once
  EXPECT_TRUE(logs->Contains(LogType::Error, "[AAS] SwitchBackToCatalogInResources Error"));
  EXPECT_TRUE(DataFiles().empty());
  // The state goes to 0 even though nothing was restored, unlike a failed restore from the backup,
  // which keeps it.
  ExpectDurable("Project_Catalog_State", 0);
}

}  // namespace
