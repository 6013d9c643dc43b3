// Files that must survive a power loss: every catalog, hash, backup and bundle cache write is
// flushed to disk (file and folder) before and after its rename, and the temporary files a
// killed writer left are removed at the next start.
//
// fsync is observed, not replaced: this program defines it, records which file each call
// flushes, and hands the call on to the C library.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bundle_test_support.h"
#include "common/LoopbackServer.h"
#include "platform/content/ContentHash.h"
#include "platform/engine/DurableFile.h"
#include "resource_system_fixture.h"

namespace {

std::mutex& SyncedMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& SyncedPaths() {
  static std::vector<std::string> paths;
  return paths;
}
// Each sync in order: the path, the thread that asked for it, and whether it was a folder's.
struct SyncEvent {
  std::string path;
  std::thread::id thread;
  bool isFolder = false;
};
std::vector<SyncEvent>& SyncEvents() {
  static std::vector<SyncEvent> events;
  return events;
}

}  // namespace

extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
  char buf[PATH_MAX];
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
  if (n > 0) {
    struct stat st {};
    const bool isFolder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    std::lock_guard<std::mutex> lock(SyncedMutex());
    SyncedPaths().emplace_back(buf, static_cast<size_t>(n));
    SyncEvents().push_back({SyncedPaths().back(), std::this_thread::get_id(), isFolder});
  }
  return real ? real(fd) : -1;
}

namespace {

namespace fs = std::filesystem;
using resource_test::ReadFile;
using resource_test::WriteFile;

void ClearSynced() {
  std::lock_guard<std::mutex> lock(SyncedMutex());
  SyncedPaths().clear();
  SyncEvents().clear();
}

bool Synced(const fs::path& p) {
  std::string want = fs::weakly_canonical(p).string();
  std::lock_guard<std::mutex> lock(SyncedMutex());
  for (const auto& s : SyncedPaths())
    if (s == want) return true;
  return false;
}

// The file was written through a synced temporary file beside it, and its folder was synced.
void ExpectWrittenDurably(const fs::path& file) {
  EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(Synced(engine::TemporaryPathFor(file))) << "file not synced: " << file;
  EXPECT_TRUE(Synced(file.parent_path())) << "folder not synced: " << file.parent_path();
}

class DurableCatalogWritesTest : public resource_test::ResourceSystemFixture {};

TEST_F(DurableCatalogWritesTest, CatalogHashAndBackupWritesAreSynced) {
  ShipCatalog(resource_test::CatalogText("MainContentCatalog"), "shipped-hash");
  testing_support::LoopbackServer server;
  const std::string remote = resource_test::CatalogText("MainContentCatalog", "http://unused.test/r/");
  server.Serve("/r/catalog_Zentra21.json", remote);
  server.Serve("/r/catalog_Zentra21.hash", content::ContentHashText(remote));
  server.Start();
  // The local catalog whose remote copy the server holds.
  const std::string local = resource_test::CatalogText("MainContentCatalog", server.Url("/r/"));

  struct Case {
    const char* name;
    std::function<void()> write;
    std::vector<fs::path> files;
  };
  const std::vector<Case> cases = {
      {"shipped catalog", [&] { ResourceSystemTestAccess::TryDeCompress(System()); }, {F(), H()}},
      {"backup", [&] { ResourceSystemTestAccess::BakCurrentCatalogFile(System()); }, {B(), BH()}},
      {"restore from the backup", [&] { System().SwitchBackToBakedCatalog(nullptr, false); }, {F(), H()}},
      {"restore from the package", [&] { System().SwitchBackToCatalogInResources(nullptr); }, {F(), H()}},
      {"catalog update of the content system",
       [&] {
         WriteFile(F(), local);
         auto load = content::ContentSystem::LoadContentCatalogAsync(F().string());
         ASSERT_TRUE(load.WaitForCompletion()) << load.ErrorMessage();
         content::ContentSystem::Release(load);
         auto update = content::ContentSystem::UpdateCatalogs({"MainContentCatalog"}, false);
         ASSERT_TRUE(StepUntilNet([&] { return update.IsDone(); }));
         ASSERT_EQ(update.Status(), content::AsyncOperationStatus::Succeeded) << update.ErrorMessage();
         content::ContentSystem::Release(update);
         EXPECT_EQ(ReadFile(H()), content::ContentHashText(remote));
       },
       {F(), H()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearSynced();
    c.write();
    for (const auto& f : c.files) ExpectWrittenDurably(f);
  }
}

class DurableBundleCacheTest : public bundle_tests::BundleFixture {};

TEST_F(DurableBundleCacheTest, DownloadedBundleIsSyncedIntoTheCache) {
  testing_support::LoopbackServer server;
  server.Serve("/core.bundle", bundle_tests::Text(encrypted));
  server.Start();
  LoadCatalog(server.Url("/core.bundle"), {{"hash", bundleHash}});
  auto op = ProvideBundle();
  ASSERT_TRUE(StepUntilNet([&] { return op->IsDone(); }));
  ClearSynced();
  ASSERT_TRUE(ResourceOf(*op)->GetAssetBundle());
  ExpectWrittenDurably(CacheFile(bundleHash));
  // The file sync, then the rename (the folder sync comes after it), off the frame's thread.
  const fs::path file = fs::weakly_canonical(CacheFile(bundleHash));
  std::lock_guard<std::mutex> lock(SyncedMutex());
  int fileSync = -1, folderSync = -1;
  for (size_t i = 0; i < SyncEvents().size(); ++i) {
    const SyncEvent& e = SyncEvents()[i];
    if (e.path == fs::weakly_canonical(engine::TemporaryPathFor(file)).string()) fileSync = static_cast<int>(i);
    if (e.isFolder && e.path == file.parent_path().string() && fileSync >= 0 && folderSync < 0)
      folderSync = static_cast<int>(i);
    if (e.path == file.parent_path().string() || fileSync == static_cast<int>(i)) {
      EXPECT_NE(e.thread, std::this_thread::get_id()) << "synced on the frame's thread: " << e.path;
    }
  }
  EXPECT_GE(fileSync, 0);
  EXPECT_GT(folderSync, fileSync);
  op->Release();
}

TEST_F(DurableBundleCacheTest, ACacheWriteThatFailsOffTheFrameWarnsAndTheBundleStillLoads) {
  // The cache file's name is taken by a folder that is not empty: the rename fails on the
  // background writer, after the bundle was built from memory.
  testing_support::LoopbackServer server;
  server.Serve("/core.bundle", bundle_tests::Text(encrypted));
  server.Start();
  LoadCatalog(server.Url("/core.bundle"), {{"hash", bundleHash}});
  const fs::path taken = dataDir->path() / "aa" / bundleHash;
  WriteFile(taken / "inner", "kept");
  auto op = ProvideBundle();
  ASSERT_TRUE(StepUntilNet([&] { return op->IsDone(); }));
  auto bundle = ResourceOf(*op)->GetAssetBundle();
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->LoadAsset("GameDataFile")->text, "game code bytes");
  engine::FinishBackgroundWrites();
  Step();  // lines logged on the writer's thread reach main-thread listeners in the next frame
  std::string shown = taken.string();
  std::replace(shown.begin(), shown.end(), '/', '\\');
  EXPECT_TRUE(logs->Contains(engine::LogType::Warning, "Failed To Save Data to: " + shown));
  EXPECT_TRUE(logs->Contains(engine::LogType::Warning, "Error: cannot replace '" + taken.string() + "'"));
  EXPECT_EQ(ReadFile(taken / "inner"), "kept");
  EXPECT_FALSE(fs::exists(engine::TemporaryPathFor(taken)));
  op->Release();
}

TEST_F(DurableCatalogWritesTest, StaleTemporaryFilesGoAtTheNextStart) {
  // Temporary files of writers killed before their rename (the pid gone) in the content data
  // folder and the encrypted bundle cache; a live writer's file stays, and so does a file whose
  // name only looks like an older temporary name (a bundle may be called that).
  const fs::path aa = dataDir->path() / "aa";
  const pid_t dead = 999999999;
  const std::vector<fs::path> stale = {engine::TemporaryPathFor(Data() / "catalog_Zentra21.json", dead),
                                       engine::TemporaryPathFor(Data() / "catalog_Zentra21.hash", dead),
                                       engine::TemporaryPathFor(aa / "0123456789abcdef0123456789abcdef", dead)};
  const fs::path running = engine::TemporaryPathFor(aa / "fedcba9876543210fedcba9876543210", ::getppid());
  const fs::path lookalike = aa / "core.tmp999999999";
  WriteFile(lookalike, "a cached bundle with an odd name");
  for (const auto& f : stale) WriteFile(f, "cut");
  WriteFile(running, "being written");
  WriteFile(aa / "0123456789abcdef0123456789abcdef", "a cached bundle");
  ShipCatalog(resource_test::CatalogText("MainContentCatalog"), "shipped-hash");
  engine::Application::SetInternetReachability(engine::NetworkReachability::NotReachable);
  bool reported = false;
  System().SetCallBack(
      nullptr, nullptr, [&] { reported = true; }, nullptr, nullptr);
  System().Init();
  ASSERT_TRUE(StepUntilNet([&] { return reported; }));
  for (const auto& f : stale) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(running));
  EXPECT_EQ(ReadFile(lookalike), "a cached bundle with an odd name");
  EXPECT_EQ(ReadFile(aa / "0123456789abcdef0123456789abcdef"), "a cached bundle");
  EXPECT_TRUE(fs::exists(F()));
}

TEST(CatalogHashPath, JsonEndingIsReplacedOtherwiseAppended) {
  EXPECT_EQ(content::HashPathOf("/d/catalog_Zentra21.json"), "/d/catalog_Zentra21.hash");
  EXPECT_EQ(content::HashPathOf("/d/catalog.json.json"), "/d/catalog.json.hash");
  // A name without the ending never gets its own path as its hash path.
  EXPECT_EQ(content::HashPathOf("/d/catalog"), "/d/catalog.hash");
  EXPECT_EQ(content::HashPathOf("/d/catalog.JSON"), "/d/catalog.JSON.hash");
}

}  // namespace
