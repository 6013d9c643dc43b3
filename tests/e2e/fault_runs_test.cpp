// Fault runs: whole start-ups of the boot application interrupted at the worst moments (the
// content endpoint killed mid-answer, the application killed between two files or inside a
// preferences save, the disk full under the bundle cache), each followed by a normal start that
// must recover with every file whole and every earlier value kept.
#include <sys/mount.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "common/TempDir.h"
#include "e2e_support.h"
#include "platform/content/ContentHash.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;

using e2e::BootRun;
using e2e::kContent;
const std::string kCatalogPath = "/Zentra21/Android/catalog_Zentra21.json";
const std::string kGameBundlePath = "/Zentra21/Android/game2.bundle";

class FaultRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kContent / "v1" / "remote")) << "sample content not built";
    Publish(1);
    StartServer();
  }
  void TearDown() override { KillServer(); }

  // The local backend and content endpoint on a new port (the settings follow it).
  void StartServer() {
    endpoint.Start(work / "served");
    server = endpoint.server.get();
    faults = endpoint.faults;
    settings = endpoint.ClientSettings();
  }
  // As a killed server looks to its clients: open answers are cut off and nothing listens.
  void KillServer() {
    endpoint.Stop();
    server = nullptr;
  }

  void Publish(int version) { e2e::Publish(work.path(), version); }

  // Runs the boot application once with the version 1 package; env is put before the command.
  BootRun Start(const std::string& name, double maxSeconds = 40, const std::string& env = "") {
    return e2e::RunBoot(work.path(), settings, name, maxSeconds, env);
  }

  // The kill shim preloaded, with the given trigger.
  static std::string Shim(const std::string& trigger) {
    // ASAN_OPTIONS: a preloaded library ahead of the sanitizer runtime is intended here.
    return std::string("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 LD_PRELOAD=") + E2E_KILL_SHIM + " " +
           trigger;
  }

  // Starts the application, waits until the server has sent the first bytes of its answer to
  // path and holds the rest, then kills the server.
  BootRun StartAndKillServerDuring(const std::string& name, const std::string& path, size_t bytes) {
    faults->Set(path, {.stallAfterBytes = bytes, .count = -1});
    auto run = std::async(std::launch::async, [this, name] { return Start(name, 15); });
    bool held = false;
    for (int i = 0; i < 400 && !held; ++i) {
      held = faults->StallCount(path) > 0;
      if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    KillServer();
    BootRun r = run.get();
    EXPECT_TRUE(held) << "the application never got the first bytes of " << path << "\n" << r.log;
    return r;
  }

  fs::path data() const { return work / "data"; }
  fs::path catalog() const { return data() / "content_data" / "catalog_Zentra21.json"; }
  fs::path catalogHash() const { return data() / "content_data" / "catalog_Zentra21.hash"; }
  static std::string Remote(int version, const std::string& file) {
    return ReadFile(kContent / ("v" + std::to_string(version)) / "remote" / "Android" / file);
  }

  // Every file the application keeps is whole: the stored catalog matches its hash file, every
  // downloaded bundle's content hash is its name, no temporary file is left, and the preference
  // store passes SQLite's integrity check.
  void ExpectEverythingWhole() {
    if (fs::exists(catalog())) {
      ASSERT_TRUE(fs::exists(catalogHash())) << "catalog without its hash";
      EXPECT_EQ(ReadFile(catalogHash()), content::ContentHashText(ReadFile(catalog()))) << "catalog and hash differ";
    }
    for (const auto& dir : {data() / "aa", data() / "content_data"}) {
      if (!fs::exists(dir)) continue;
      for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << "left behind: " << e.path();
        EXPECT_EQ(name.find(".download"), std::string::npos) << "left behind: " << e.path();
        if (dir == data() / "aa" && e.is_regular_file()) {
          EXPECT_EQ(content::ContentHashText(ReadFile(e.path())), name) << "cut bundle " << e.path();
        }
      }
    }
    EXPECT_EQ(PrefsQuery("PRAGMA integrity_check").value_or("no store"), "ok");
  }

  // The first value of a query on the preference store; none when the store or row is absent.
  std::optional<std::string> PrefsQuery(const std::string& sql, const std::string& arg = "") const {
    fs::path path = data() / "prefs.sqlite";
    if (!fs::exists(path)) return std::nullopt;
    sqlite3* db = nullptr;
    std::optional<std::string> value;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        if (!arg.empty()) sqlite3_bind_text(st, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
          const unsigned char* t = sqlite3_column_text(st, 0);
          value = t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
        }
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return value;
  }
  std::map<std::string, std::string> AllPrefs() const {
    std::map<std::string, std::string> all;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((data() / "prefs.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT key, value FROM prefs", -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) {
          const unsigned char* k = sqlite3_column_text(st, 0);
          const unsigned char* v = sqlite3_column_text(st, 1);
          all[k ? reinterpret_cast<const char*>(k) : ""] = v ? reinterpret_cast<const char*>(v) : "";
        }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return all;
  }

  // A normal start against a running server with version 2 published: the game of version 2
  // runs and the stored catalog is version 2's.
  void ExpectRecoveryToVersionTwo(const std::string& name) {
    if (!server) StartServer();
    BootRun r = Start(name);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.Logged("[Game] HotFix.App.Main: game content version 2")) << r.log;
    EXPECT_EQ(ReadFile(catalog()), Remote(2, "catalog_Zentra21.json"));
    ExpectEverythingWhole();
  }

  void FirstStart() {
    BootRun r = Start("first");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(r.Logged("[Game] HotFix.App.Main: game content version 1")) << r.log;
    ExpectEverythingWhole();
  }

  testing_support::TempDir work{"bootlayer-fault"};
  e2e::LocalEndpoint endpoint;
  devserver::DevServer* server = nullptr;
  std::shared_ptr<devserver::ContentFaults> faults;
  nlohmann::json settings;
};

TEST_F(FaultRunTest, ServerKilledDuringTheCatalogUpdate) {
  FirstStart();
  const std::string before = fs::exists(catalog()) ? ReadFile(catalog()) : "";
  Publish(2);
  BootRun cut = StartAndKillServerDuring("cut-catalog", kCatalogPath, 1000);
  EXPECT_EQ(cut.status, 0) << cut.out;
  EXPECT_TRUE(cut.Logged("[AAS] CatalogState 变更 : UpdateCatalogFailed")) << cut.log;
  EXPECT_FALSE(cut.Logged("[Game] HotFix.App.Main: game content version 2"));
  // The catalog the application keeps is the one it had.
  EXPECT_EQ(fs::exists(catalog()) ? ReadFile(catalog()) : "", before);
  ExpectEverythingWhole();
  ExpectRecoveryToVersionTwo("after-cut-catalog");
}

TEST_F(FaultRunTest, ServerKilledDuringABundleDownload) {
  FirstStart();
  Publish(2);
  BootRun cut = StartAndKillServerDuring("cut-bundle", kGameBundlePath, 4096);
  // Without its game bundle the start cannot reach the game: it ends at once, naming the item.
  EXPECT_EQ(cut.status, e2e::Status(boot::ExitStatus::StartFailed)) << cut.out;
  EXPECT_TRUE(cut.Printed("boot: the start failed: the loader stopped: content item 'GameDataFile'")) << cut.out;
  EXPECT_TRUE(cut.Logged("Unable to load asset bundle from : ")) << cut.log;
  EXPECT_FALSE(cut.Logged("[Game] HotFix.App.Main: game content version 2"));
  ExpectEverythingWhole();
  ExpectRecoveryToVersionTwo("after-cut-bundle");
}

TEST_F(FaultRunTest, ARunLimitEndsAStalledBundleLoadInsideAFrame) {
  FirstStart();
  Publish(2);
  // The game bundle's first KiB, then nothing: its load waits inside a frame, where only the
  // transfer's 30 s stall limit ended it before. The process is killed at 20 s: a run that
  // honours its 6 s limit has ended long before that.
  faults->Set(kGameBundlePath, {.stallAfterBytes = 1024, .count = -1});
  BootRun r = e2e::RunBoot(work.path(), settings, "stalled-bundle", e2e::BootArgs{.maxSeconds = 6, .deadline = 20});
  EXPECT_FALSE(r.timedOut) << r.out;
  EXPECT_GT(faults->RequestCount(kGameBundlePath), 0u) << r.log;
  EXPECT_EQ(r.status, e2e::Status(boot::ExitStatus::RunLimit)) << r.out << r.log;
  EXPECT_TRUE(r.Printed("(run limit reached)")) << r.out;
  EXPECT_FALSE(r.Printed("boot: the start failed")) << r.out;
  EXPECT_TRUE(r.Logged("Request aborted: the run time limit was reached")) << r.log;
  EXPECT_FALSE(r.Logged("Request stalled")) << r.log;
  EXPECT_FALSE(r.Logged("[Game] HotFix.App.Main: game content version 2"));
  ExpectEverythingWhole();
  faults->ClearAll();
  ExpectRecoveryToVersionTwo("after-stalled-bundle");
}

TEST_F(FaultRunTest, ApplicationKilledBetweenTheCatalogAndItsHash) {
  // The start that finds version 2 writes the catalog more than once (the shipped copy, the
  // update); it is killed after each of those writes in turn, before the hash that goes with it.
  int kills = 0;
  bool stalePair = false;  // the update's point: the version 2 catalog beside the old hash
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE("killed after catalog write " + std::to_string(n));
    fs::remove_all(data());
    Publish(1);
    FirstStart();
    Publish(2);
    BootRun killed = Start("kill-catalog-" + std::to_string(n), 40,
                           Shim("BOOTLAYER_KILL_AFTER_RENAME=catalog_Zentra21.json:" + std::to_string(n)));
    if (!killed.Killed()) {
      ASSERT_EQ(killed.status, 0) << killed.out;
      break;
    }
    ++kills;
    EXPECT_FALSE(killed.Logged("[Game] HotFix.App.Main"));
    ASSERT_TRUE(fs::exists(catalog()));
    stalePair =
        stalePair || (ReadFile(catalog()) == Remote(2, "catalog_Zentra21.json") &&
                      (fs::exists(catalogHash()) ? ReadFile(catalogHash()) : "") != Remote(2, "catalog_Zentra21.hash"));
    ExpectRecoveryToVersionTwo("after-kill-catalog-" + std::to_string(n));
  }
  EXPECT_GE(kills, 2) << "the shipped copy and the update each write the catalog";
  EXPECT_TRUE(stalePair) << "no kill fell between the updated catalog and its hash";
}

TEST_F(FaultRunTest, ApplicationKilledWhileSavingPreferences) {
  FirstStart();
  const auto before = AllPrefs();
  ASSERT_FALSE(before.empty());
  // Killed right after the first, then the third page write of a save into the store.
  for (int n : {1, 3}) {
    SCOPED_TRACE(n);
    BootRun killed =
        Start("kill-prefs-" + std::to_string(n), 40, Shim("BOOTLAYER_KILL_ON_WRITE=prefs.sqlite:" + std::to_string(n)));
    ASSERT_TRUE(killed.Killed()) << "no save reached the store\n" << killed.out;
    EXPECT_EQ(PrefsQuery("PRAGMA integrity_check").value_or("no store"), "ok");
    // Every value of the finished start is still there (a later save may have changed some).
    const auto after = AllPrefs();
    for (const auto& [key, value] : before) EXPECT_TRUE(after.count(key)) << "lost " << key;
  }
  BootRun r = Start("after-kill-prefs");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.Logged("[Game] HotFix.App.Main: game content version 1")) << r.log;
  ExpectEverythingWhole();
  for (const auto& [key, value] : before) EXPECT_TRUE(AllPrefs().count(key)) << "lost " << key;
}

TEST_F(FaultRunTest, DiskFullWhenTheBundleCacheIsWritten) {
  FirstStart();
  const fs::path aa = data() / "aa";
  fs::create_directories(aa);
  // A tmpfs over the bundle cache holding what is there now and one page more: too small for
  // the version 2 game bundle.
  uintmax_t pages = 1;
  for (const auto& e : fs::directory_iterator(aa))
    if (e.is_regular_file()) pages += (e.file_size() + 4095) / 4096;
  const fs::path saved = work / "aa-saved";
  fs::copy(aa, saved, fs::copy_options::recursive);
  const std::string options = "size=" + std::to_string(pages * 4096);
  if (::mount("tmpfs", aa.c_str(), "tmpfs", 0, options.c_str()) != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); the disk-full run needs root";
  struct Unmount {
    fs::path dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{aa};
  fs::copy(saved, aa, fs::copy_options::recursive | fs::copy_options::overwrite_existing);

  Publish(2);
  BootRun full = Start("disk-full", 15);
  EXPECT_EQ(full.status, 0) << full.out;
  EXPECT_TRUE(full.Logged("Failed To Save Data to:")) << full.log;
  ExpectEverythingWhole();

  ASSERT_EQ(::umount2(aa.c_str(), 0), 0) << std::strerror(errno);
  ExpectRecoveryToVersionTwo("after-disk-full");
}

}  // namespace
