// Whole start-ups: the boot application as a separate process against the local backend and
// content endpoint (in this process, on 127.0.0.1), with the sample content of versions 1 and 2.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "common/TempDir.h"
#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;

using e2e::BootRun;
using e2e::kContent;
constexpr const char* kSignIn = "/api/auth/custom-id/sign-in";

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kContent / "v1" / "remote")) << "sample content not built";
    Publish(1);
    endpoint.Start(work / "served");
    server = endpoint.server.get();
    faults = endpoint.faults;
    settings = endpoint.ClientSettings();
  }
  void TearDown() override { endpoint.Stop(); }

  void Publish(int version) { e2e::Publish(work.path(), version); }

  // Runs the boot application once, with the version 1 package.
  BootRun Start(const std::string& name, double maxSeconds = 40, const std::string& extra = "") {
    return e2e::RunBoot(work.path(), settings, name, maxSeconds, "", extra);
  }

  std::vector<std::string> GameStarts() const {
    std::vector<std::string> lines;
    std::ifstream in(work / "data" / "game_start.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // An integer preference of the installation, read from its store; nullopt when absent.
  std::optional<int64_t> IntPref(const std::string& key) const { return Pref(key); }

  std::vector<std::string> LoadingSteps() {
    std::vector<std::string> steps;
    for (const auto& e : server->store().Events())
      if (e["name"] == "LoadingStep") steps.push_back(e["body"]["SubName"].get<std::string>());
    return steps;
  }

  void DelaySignIn(int ms) {
    devserver::Fault f;
    f.kind = devserver::Fault::Kind::Delay;
    f.path = kSignIn;
    f.count = -1;
    f.delayMs = ms;
    server->faults().Add(f);
  }

  testing_support::TempDir work{"bootlayer-e2e"};
  e2e::LocalEndpoint endpoint;
  devserver::DevServer* server = nullptr;
  std::shared_ptr<devserver::ContentFaults> faults;
  nlohmann::json settings;

 private:
  // Reads one value of the preference store (SQLite) as text.
  std::optional<std::string> PrefText(const std::string& key) const {
    sqlite3* db = nullptr;
    std::optional<std::string> value;
    fs::path path = work / "data" / "prefs.sqlite";
    if (!fs::exists(path) || sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return value;
    }
    sqlite3_stmt* st = nullptr;
    const char* sql = "SELECT value FROM prefs WHERE key = ?";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(st, 0);
        value = t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
      }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return value;
  }
  std::optional<int64_t> Pref(const std::string& key) const {
    auto t = PrefText(key);
    if (!t) return std::nullopt;
    return std::stoll(*t);
  }
};

TEST_F(StartupTest, FirstStartThenVersionTwoThenForcedUpdate) {
  // 1. First start: sign-in, first open, no update check, hand-over, game version 1.
  BootRun first = Start("start1");
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.out.find("the game quit"), std::string::npos) << first.out;
  EXPECT_TRUE(first.Logged("Backend Login completed BackendId : ")) << first.log;
  EXPECT_TRUE(first.Logged("[Game] HotFix.App.Main: game content version 1"));
  EXPECT_TRUE(first.Logged("[Game] loaded GameWelcome: Welcome to the sample game."));
  EXPECT_TRUE(first.Logged("dll加载成功"));
  EXPECT_FALSE(first.Logged("检测到catalog更新"));
  EXPECT_EQ(GameStarts(), (std::vector<std::string>{"version 1 welcome Welcome to the sample game."}));
  EXPECT_EQ(IntPref("network_is_first_open"), 1);
  // Events sent close together travel on separate connections and may reach the backend in
  // either order; only the last one (sent frames later, at the hand-over) is ordered for sure.
  auto steps = LoadingSteps();
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps.back(), "LoadGameDll");
  std::sort(steps.begin(), steps.end());
  EXPECT_EQ(steps,
            (std::vector<std::string>{"ClearCache", "DeCompress", "InitContentSystem", "LoadGameDll", "LoginVelmora"}));
  EXPECT_TRUE(fs::exists(work / "data" / "hotfix_log.txt"));
  EXPECT_FALSE(fs::exists(work / "data" / "content_data" / "catalog_Zentra21_Bak.json"));

  // 2. Version 2 published: the catalog update is found, backed up and applied; game version 2.
  Publish(2);
  BootRun second = Start("start2");
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_TRUE(second.Logged("[AAS] 检测到catalog更新")) << second.log;
  EXPECT_TRUE(second.Logged("[Game] HotFix.App.Main: game content version 2")) << second.log;
  EXPECT_EQ(GameStarts().size(), 2u);
  EXPECT_EQ(GameStarts().back(), "version 2 welcome Welcome to the sample game.");
  EXPECT_TRUE(fs::exists(work / "data" / "content_data" / "catalog_Zentra21_Bak.json"));
  EXPECT_EQ(ReadFile(work / "data" / "content_data" / "catalog_Zentra21.json"),
            ReadFile(kContent / "v2" / "remote" / "Android" / "catalog_Zentra21.json"));
  EXPECT_GE(faults->RequestCount("/Zentra21/Android/game2.bundle"), 1u);
  EXPECT_EQ(IntPref("Project_Catalog_State"), 3);  // DownloadSucceed, saved at the orderly end of the run

  // 3. This application version is marked "force": the prompt holds the start; no game runs.
  endpoint.MarkVersion("force");
  BootRun third = Start("start3", 8, "--press-update 2");
  ASSERT_EQ(third.status, e2e::Status(boot::ExitStatus::PromptHolds)) << third.out;
  EXPECT_TRUE(third.Printed("boot: the update prompt holds the start (forced update)")) << third.out;
  EXPECT_EQ(GameStarts().size(), 2u);
  EXPECT_FALSE(third.Logged("[Game] HotFix.App.Main"));
  EXPECT_TRUE(third.Logged("[AppUpdate]")) << third.log;
  EXPECT_NE(third.out.find("boot: the update prompt is up"), std::string::npos) << third.out;
  EXPECT_NE(third.out.find("boot: opened https://"), std::string::npos) << third.out;
}

TEST_F(StartupTest, OfflineStartRunsTheShippedGame) {
  settings["internetReachable"] = false;
  BootRun r = Start("offline");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.Logged("[AAS] Network Not Reachable")) << r.log;
  EXPECT_TRUE(r.Logged("[Game] HotFix.App.Main: game content version 1"));
  EXPECT_FALSE(r.Logged("Backend Login"));
  EXPECT_EQ(server->store().RequestCount(kSignIn), 0);
  EXPECT_TRUE(LoadingSteps().empty());
  EXPECT_EQ(IntPref("network_is_first_open"), 1);
}

// A folder (holding a file) where the data folder's catalog goes: the start reads the package's
// catalog, as for a missing one, and reaches the game; the log names the folder, and no cause
// blames the game's content.
TEST_F(StartupTest, FolderInPlaceOfTheLocalCatalogStillStartsTheGame) {
  BootRun first = Start("first");
  ASSERT_EQ(first.status, 0) << first.out;
  const fs::path catalog = work / "data" / "content_data" / "catalog_Zentra21.json";
  ASSERT_TRUE(fs::is_regular_file(catalog));
  fs::remove(catalog);
  fs::create_directories(catalog);
  std::ofstream(catalog / "inside") << "x";
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    Publish(version);
    BootRun r = Start("folder" + std::to_string(version));
    EXPECT_EQ(r.status, 0) << r.out << r.log;
    EXPECT_TRUE(r.Logged("[Game] HotFix.App.Main: game content version ")) << r.log;
    EXPECT_TRUE(r.Logged(catalog.string())) << r.log;
    EXPECT_FALSE(r.Printed("no asset location has it")) << r.out;
    EXPECT_TRUE(fs::exists(catalog / "inside"));
  }
}

TEST_F(StartupTest, SignInThatDoesNotAnswerInTimeStillStartsTheGame) {
  DelaySignIn(7000);
  BootRun r = Start("slow-sign-in");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.Logged("[Game] HotFix.App.Main: game content version 1")) << r.log;
  EXPECT_FALSE(r.Logged("Backend Login completed"));
  EXPECT_TRUE(r.Logged("Backend Login failed : ")) << r.log;
  auto steps = LoadingSteps();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "LoginVelmora"), 0);
}

}  // namespace
