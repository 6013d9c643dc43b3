// Player preferences: types, defaults, deletes, durability across restarts and power loss, crash
// safety, and damaged, locked or unreadable stores.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "common/EngineFixture.h"
#include "platform/engine/PlayerPrefs.h"

using namespace engine;

namespace {

class PlayerPrefsTest : public testing_support::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    PlayerPrefs::Reload();
  }
};

// The batches the kill case saves: generation `gen` of kKillKeys long values and "gen" itself.
constexpr int kKillKeys = 20000;
std::string KillKey(int i) { return fmt::format("k{}", i); }
std::string KillValue(int gen, int i) { return fmt::format("g{}-{}{}", gen, i, std::string(120, 'p')); }
void WriteGeneration(int gen) {
  for (int i = 0; i < kKillKeys; ++i) PlayerPrefs::SetString(KillKey(i), KillValue(gen, i));
  PlayerPrefs::SetInt("gen", gen);
}

// Starts this test program again, running only PlayerPrefsChild.DISABLED_Run with `role` on the
// store in dataDir. A fresh process rather than a fork: this one may have threads by now, and
// the child does what a program does (allocates, takes locks, runs SQLite). notifyFd is
// inherited; the child's output goes to /dev/null. Returns the pid, or -1.
pid_t SpawnChild(const std::string& role, const std::string& dataDir, int gen = 0, int notifyFd = -1) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {exe, "--gtest_filter=PlayerPrefsChild.DISABLED_Run",
                                   "--gtest_also_run_disabled_tests"};
  std::vector<std::string> env = {"BOOTLAYER_PREFS_CHILD=" + role, "BOOTLAYER_PREFS_CHILD_DIR=" + dataDir,
                                  "BOOTLAYER_PREFS_CHILD_GEN=" + std::to_string(gen),
                                  "BOOTLAYER_PREFS_CHILD_FD=" + std::to_string(notifyFd)};
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("GTEST_", 0) != 0 && std::string_view(*e).rfind("BOOTLAYER_PREFS_CHILD", 0) != 0)
      env.emplace_back(*e);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The child side of SpawnChild, on the store it was given. "unsaved": writes and ends without
// saving or shutting down. "save": writes a generation, says so on the inherited descriptor,
// then saves (and is usually killed while it does).
class PlayerPrefsChild : public PlayerPrefsTest {
 protected:
  void Configure(engine::ApplicationConfig& config) override {
    if (const char* dir = std::getenv("BOOTLAYER_PREFS_CHILD_DIR")) config.persistentDataPath = dir;
  }
};

TEST_F(PlayerPrefsChild, DISABLED_Run) {
  const char* roleText = std::getenv("BOOTLAYER_PREFS_CHILD");
  if (!roleText) GTEST_SKIP() << "runs only as the child of a crash case";
  const std::string role = roleText;
  // The fixture's own folders are not used: removed now, since the child never reaches TearDown.
  dataDir.reset();
  packageDir.reset();
  if (role == "unsaved") {
    PlayerPrefs::SetInt("v", 2);
    PlayerPrefs::SetInt("w", 2);
    _exit(0);  // no save, no shutdown
  }
  if (role == "save") {
    WriteGeneration(std::atoi(std::getenv("BOOTLAYER_PREFS_CHILD_GEN")));
    const int fd = std::atoi(std::getenv("BOOTLAYER_PREFS_CHILD_FD"));
    char c = 's';
    if (write(fd, &c, 1) != 1) _exit(2);
    PlayerPrefs::Save();
    _exit(0);
  }
  _exit(3);
}

TEST_F(PlayerPrefsTest, TypedValuesAndDefaults) {
  PlayerPrefs::SetInt("i", 42);
  PlayerPrefs::SetFloat("f", 0.1f);
  PlayerPrefs::SetString("s", "玩家");
  struct Case {
    const char* key;
    int asInt;
    float asFloat;
    std::string asString;
  } cases[] = {
      {"i", 42, -1.0f, "dflt"},
      {"f", -7, 0.1f, "dflt"},
      {"s", -7, -1.0f, "玩家"},
      {"absent", -7, -1.0f, "dflt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(PlayerPrefs::GetInt(c.key, -7), c.asInt);
    EXPECT_EQ(PlayerPrefs::GetFloat(c.key, -1.0f), c.asFloat);
    EXPECT_EQ(PlayerPrefs::GetString(c.key, "dflt"), c.asString);
  }
  EXPECT_EQ(PlayerPrefs::GetInt("absent"), 0);
  EXPECT_EQ(PlayerPrefs::GetFloat("absent"), 0.0f);
  EXPECT_EQ(PlayerPrefs::GetString("absent"), "");
  EXPECT_TRUE(PlayerPrefs::HasKey("s"));
  EXPECT_FALSE(PlayerPrefs::HasKey("absent"));
  // A new type replaces the old one.
  PlayerPrefs::SetString("i", "text");
  EXPECT_EQ(PlayerPrefs::GetInt("i", -7), -7);
  EXPECT_EQ(PlayerPrefs::GetString("i"), "text");
}

TEST_F(PlayerPrefsTest, SavedValuesSurviveARestartExactly) {
  std::string binary("a\0b\xff", 4);
  PlayerPrefs::SetInt("max", INT_MAX);
  PlayerPrefs::SetInt("min", INT_MIN);
  PlayerPrefs::SetFloat("tenth", 0.1f);
  PlayerPrefs::SetFloat("tiny", 1e-38f);
  PlayerPrefs::SetString("empty", "");
  PlayerPrefs::SetString("binary", binary);
  PlayerPrefs::SetString("", "empty key");
  PlayerPrefs::SetInt("key with 'quote'; DROP TABLE prefs;--", 5);
  PlayerPrefs::Save();
  RestartEngine();
  PlayerPrefs::Reload();
  EXPECT_EQ(PlayerPrefs::GetInt("max"), INT_MAX);
  EXPECT_EQ(PlayerPrefs::GetInt("min"), INT_MIN);
  EXPECT_EQ(PlayerPrefs::GetFloat("tenth"), 0.1f);
  EXPECT_EQ(PlayerPrefs::GetFloat("tiny"), 1e-38f);
  EXPECT_TRUE(PlayerPrefs::HasKey("empty"));
  EXPECT_EQ(PlayerPrefs::GetString("empty", "x"), "");
  EXPECT_EQ(PlayerPrefs::GetString("binary"), binary);
  EXPECT_EQ(PlayerPrefs::GetString(""), "empty key");
  EXPECT_EQ(PlayerPrefs::GetInt("key with 'quote'; DROP TABLE prefs;--"), 5);
  EXPECT_TRUE(std::filesystem::exists(*dataDir / "prefs.sqlite"));
  EXPECT_EQ(PlayerPrefs::StorePath(), (*dataDir / "prefs.sqlite").string());
}

TEST_F(PlayerPrefsTest, UnsavedWritesAreLostOnACrashButKeptByAnOrderlyShutdown) {
  PlayerPrefs::SetInt("saved", 1);
  PlayerPrefs::Save();
  PlayerPrefs::SetInt("saved", 2);
  PlayerPrefs::SetInt("unsaved", 3);
  PlayerPrefs::Reload();  // what a crash leaves: only the store
  EXPECT_EQ(PlayerPrefs::GetInt("saved"), 1);
  EXPECT_FALSE(PlayerPrefs::HasKey("unsaved"));

  PlayerPrefs::SetInt("at-shutdown", 4);
  RestartEngine();  // the engine's shutdown saves
  EXPECT_EQ(PlayerPrefs::GetInt("at-shutdown"), 4);
  PlayerPrefs::SetInt("second-engine", 5);
  RestartEngine();  // and the next engine saves at its shutdown too
  EXPECT_EQ(PlayerPrefs::GetInt("second-engine"), 5);
}

TEST_F(PlayerPrefsTest, ChildProcessThatDiesBeforeSavingLeavesTheStore) {
  PlayerPrefs::SetInt("v", 1);
  PlayerPrefs::Save();
  pid_t pid = SpawnChild("unsaved", dataDir->str());
  ASSERT_GT(pid, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  PlayerPrefs::Reload();
  EXPECT_EQ(PlayerPrefs::GetInt("v"), 1);
  EXPECT_FALSE(PlayerPrefs::HasKey("w"));
}

TEST_F(PlayerPrefsTest, DeletesArePersisted) {
  PlayerPrefs::SetInt("a", 1);
  PlayerPrefs::SetInt("b", 2);
  PlayerPrefs::SetInt("c", 3);
  PlayerPrefs::Save();
  PlayerPrefs::DeleteKey("a");
  EXPECT_FALSE(PlayerPrefs::HasKey("a"));
  EXPECT_EQ(PlayerPrefs::GetInt("a", -1), -1);
  PlayerPrefs::Save();
  PlayerPrefs::Reload();
  EXPECT_FALSE(PlayerPrefs::HasKey("a"));
  EXPECT_EQ(PlayerPrefs::GetInt("b"), 2);

  PlayerPrefs::DeleteAll();
  PlayerPrefs::SetInt("d", 4);
  EXPECT_FALSE(PlayerPrefs::HasKey("b"));
  PlayerPrefs::Save();
  PlayerPrefs::Reload();
  EXPECT_FALSE(PlayerPrefs::HasKey("b"));
  EXPECT_FALSE(PlayerPrefs::HasKey("c"));
  EXPECT_EQ(PlayerPrefs::GetInt("d"), 4);
}

TEST_F(PlayerPrefsTest, UnwritableStoreLogsAndKeepsValuesInMemory) {
  // The data path is a file, so the store cannot be created below it.
  auto blocker = *dataDir / "blocked";
  testing_support::WriteFile(blocker, "x");
  auto config = Application::config();
  config.persistentDataPath = blocker.string();
  Application::Configure(config);
  PlayerPrefs::SetInt("k", 9);
  PlayerPrefs::Save();
  EXPECT_TRUE(logs->Contains(LogType::Error, "PlayerPrefs: cannot save '" + blocker.string() + "/prefs.sqlite'"));
  EXPECT_EQ(PlayerPrefs::GetInt("k"), 9);
  config.persistentDataPath = dataDir->str();
  Application::Configure(config);
}

// A store that is not a database, is cut short or is a folder is set aside beside itself with a
// warning naming both files, and a new store takes every later save.
TEST_F(PlayerPrefsTest, DamagedStoreIsSetAsideAndANewOneStarted) {
  const std::filesystem::path store = *dataDir / "prefs.sqlite";
  const std::filesystem::path aside = *dataDir / "prefs.sqlite.damaged";
  auto truncated = [&] {
    for (int i = 0; i < 400; ++i) PlayerPrefs::SetString(fmt::format("k{}", i), std::string(100, 'v'));
    PlayerPrefs::Save();
    std::filesystem::resize_file(store, std::filesystem::file_size(store) / 2);
  };
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* why;
  } cases[] = {
      {"random bytes", [&] { testing_support::WriteFile(store, std::string(4096, 'z')); }, "file is not a database"},
      {"truncated", truncated, "malformed"},
      {"a folder",
       [&] {
         std::filesystem::create_directories(store);
         testing_support::WriteFile(store / "inside", "x");
       },
       "not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerPrefs::Reload();
    c.damage();
    PlayerPrefs::Reload();
    logs->Clear();
    EXPECT_EQ(PlayerPrefs::GetInt("k", 3), 3);
    EXPECT_TRUE(PlayerPrefs::IsStoreReadable());
    EXPECT_TRUE(logs->Contains(LogType::Warning, "PlayerPrefs: the store '" + store.string() + "' is damaged ("))
        << testing::PrintToString(logs->messages());
    EXPECT_TRUE(logs->Contains(LogType::Warning, c.why)) << testing::PrintToString(logs->messages());
    EXPECT_TRUE(logs->Contains(LogType::Warning, "set it aside as '" + aside.string() + "' and started a new one"));
    EXPECT_TRUE(std::filesystem::exists(aside));
    EXPECT_FALSE(std::filesystem::exists(store));

    PlayerPrefs::SetInt("k", 7);
    PlayerPrefs::Save();
    PlayerPrefs::Reload();
    EXPECT_EQ(PlayerPrefs::GetInt("k", 3), 7);
    EXPECT_FALSE(logs->Contains(LogType::Error, "PlayerPrefs"));
    std::filesystem::remove_all(aside);
    std::filesystem::remove(store);
  }

  // A second damaged store does not replace the first one set aside.
  testing_support::WriteFile(aside, "first");
  testing_support::WriteFile(store, std::string(4096, 'y'));
  PlayerPrefs::Reload();
  EXPECT_EQ(PlayerPrefs::GetInt("k", 3), 3);
  EXPECT_EQ(testing_support::ReadFile(aside), "first");
  EXPECT_EQ(testing_support::ReadFile(*dataDir / "prefs.sqlite.damaged2"), std::string(4096, 'y'));
}

// Makes the store at path a database that holds what sql creates.
void MakeDatabase(const std::filesystem::path& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

// A store that is a database but not of the store's shape (its table another object, other
// columns, no key, a trigger that refuses writes) is set aside like a damaged one, with a warning
// naming both files, and a new store takes every later save. A store without its table gets one.
TEST_F(PlayerPrefsTest, StoreOfTheWrongShapeIsSetAsideAndANewOneStarted) {
  const std::filesystem::path store = *dataDir / "prefs.sqlite";
  const std::filesystem::path aside = *dataDir / "prefs.sqlite.damaged";
  struct Case {
    const char* name;
    const char* sql;
    const char* why;  // in the warning; none: the store is kept
  } cases[] = {
      {"no table", "CREATE TABLE other (x); INSERT INTO other VALUES (1);", nullptr},
      {"a view",
       "CREATE TABLE t (key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value); "
       "CREATE VIEW prefs AS SELECT * FROM t;",
       "'prefs' is a view, not a table"},
      {"an index", "CREATE TABLE other (x); CREATE INDEX prefs ON other (x);", "'prefs' is an index, not a table"},
      {"other columns", "CREATE TABLE prefs (a, b); INSERT INTO prefs VALUES (1, 2);",
       "table 'prefs' has the columns (a, b), not (key, type, value)"},
      {"a fourth column",
       "CREATE TABLE prefs (key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value, extra NOT NULL);",
       "table 'prefs' has the columns (key, type, value, extra), not (key, type, value)"},
      {"no primary key", "CREATE TABLE prefs (key TEXT, type INTEGER, value);",
       "'key' is not the primary key of table 'prefs'"},
      {"a refusing trigger",
       "CREATE TABLE prefs (key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value); "
       "CREATE TRIGGER nosave BEFORE INSERT ON prefs BEGIN SELECT RAISE(ABORT, 'no'); END;",
       "table 'prefs' has a trigger ('nosave')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerPrefs::Reload();
    MakeDatabase(store, c.sql);
    PlayerPrefs::Reload();
    logs->Clear();
    EXPECT_EQ(PlayerPrefs::GetInt("k", 3), 3);
    EXPECT_TRUE(PlayerPrefs::IsStoreReadable());
    if (c.why) {
      EXPECT_TRUE(logs->Contains(LogType::Warning, "PlayerPrefs: the store '" + store.string() +
                                                       "' has the wrong shape (" + c.why + "); set it aside as '" +
                                                       aside.string() + "' and started a new one"))
          << testing::PrintToString(logs->messages());
      EXPECT_TRUE(std::filesystem::exists(aside));
    } else {
      EXPECT_FALSE(std::filesystem::exists(aside));
    }

    PlayerPrefs::SetInt("k", 7);
    PlayerPrefs::Save();
    PlayerPrefs::Reload();
    EXPECT_EQ(PlayerPrefs::GetInt("k", 3), 7);
    EXPECT_FALSE(logs->Contains(LogType::Error, "PlayerPrefs")) << testing::PrintToString(logs->messages());
    std::filesystem::remove_all(aside);
    std::filesystem::remove(store);
  }
}

// A folder where the store's rollback journal goes would fail every save: it is set aside beside
// itself with a warning naming both, and the store's values are kept (a folder holds no journal).
TEST_F(PlayerPrefsTest, FolderInThePlaceOfTheJournalIsSetAside) {
  const std::filesystem::path journal = *dataDir / "prefs.sqlite-journal";
  const std::filesystem::path aside = *dataDir / "prefs.sqlite-journal.damaged";
  for (bool withStore : {true, false}) {
    SCOPED_TRACE(withStore ? "beside a store" : "before the first save");
    PlayerPrefs::Reload();
    if (withStore) {
      PlayerPrefs::SetInt("kept", 5);
      PlayerPrefs::Save();
    }
    std::filesystem::create_directories(journal);
    testing_support::WriteFile(journal / "inside", "x");
    PlayerPrefs::Reload();
    logs->Clear();
    EXPECT_EQ(PlayerPrefs::GetInt("kept", -1), withStore ? 5 : -1);
    EXPECT_TRUE(PlayerPrefs::IsStoreReadable());
    EXPECT_TRUE(logs->Contains(LogType::Warning, "PlayerPrefs: the store's journal '" + journal.string() +
                                                     "' is not a file; set it aside as '" + aside.string() + "'"))
        << testing::PrintToString(logs->messages());
    EXPECT_EQ(testing_support::ReadFile(aside / "inside"), "x");

    PlayerPrefs::SetInt("k", 7);
    PlayerPrefs::Save();
    PlayerPrefs::Reload();
    EXPECT_EQ(PlayerPrefs::GetInt("k", 3), 7);
    EXPECT_EQ(PlayerPrefs::GetInt("kept", -1), withStore ? 5 : -1);
    EXPECT_FALSE(logs->Contains(LogType::Error, "PlayerPrefs")) << testing::PrintToString(logs->messages());
    std::filesystem::remove_all(aside);
    std::filesystem::remove(*dataDir / "prefs.sqlite");
  }
}

// A data folder that cannot be examined (here a symlink loop) is the store's error, not an
// exception out of a read or a save.
TEST_F(PlayerPrefsTest, UnexaminableDataFolderIsReportedNotThrown) {
  const auto loop = *dataDir / "loop";
  std::filesystem::create_symlink(loop, loop);
  auto config = Application::config();
  config.persistentDataPath = loop.string();
  Application::Configure(config);
  PlayerPrefs::Reload();
  EXPECT_NO_THROW(EXPECT_EQ(PlayerPrefs::GetInt("network_is_first_open", 0), 0));
  EXPECT_FALSE(PlayerPrefs::IsStoreReadable());
  EXPECT_TRUE(logs->Contains(LogType::Error, "PlayerPrefs: cannot read '" + loop.string() + "/prefs.sqlite': "));
  PlayerPrefs::SetInt("k", 1);
  EXPECT_NO_THROW(PlayerPrefs::Save());
  EXPECT_TRUE(logs->Contains(LogType::Error, "PlayerPrefs: cannot save '" + loop.string() + "/prefs.sqlite'"));
  EXPECT_EQ(PlayerPrefs::GetInt("k"), 1);
  config.persistentDataPath = dataDir->str();
  Application::Configure(config);
}

// Another process holding the store's write lock: the read waits a bounded time, then reports the
// store unreadable (not empty); a save keeps its changes pending and writes them once the lock is
// gone, without touching the values it could not read.
TEST_F(PlayerPrefsTest, LockedStoreIsUnreadableNotEmpty) {
  PlayerPrefs::SetInt("Project_Catalog_ResVersion", 5);
  PlayerPrefs::SetString("AAS_LastAppVersion", "1.0.0");
  PlayerPrefs::Save();

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(PlayerPrefs::StorePath().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  PlayerPrefs::Reload();
  logs->Clear();
  EXPECT_EQ(PlayerPrefs::GetInt("Project_Catalog_ResVersion", -1), -1);
  EXPECT_FALSE(PlayerPrefs::IsStoreReadable());
  EXPECT_TRUE(logs->Contains(LogType::Error, "PlayerPrefs: cannot read '" + PlayerPrefs::StorePath() +
                                                 "': locked by another process (waited 2000 ms)"));

  PlayerPrefs::SetInt("network_is_first_open", 1);
  PlayerPrefs::Save();
  EXPECT_TRUE(logs->Contains(LogType::Warning, "PlayerPrefs: '" + PlayerPrefs::StorePath() +
                                                   "' is locked by another process (waited 100 ms); the changes "
                                                   "stay pending for the next save"));
  EXPECT_FALSE(logs->Contains(LogType::Error, "cannot save"));

  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  PlayerPrefs::Save();
  PlayerPrefs::Reload();
  EXPECT_TRUE(PlayerPrefs::IsStoreReadable());
  EXPECT_EQ(PlayerPrefs::GetInt("network_is_first_open"), 1);
  EXPECT_EQ(PlayerPrefs::GetInt("Project_Catalog_ResVersion", -1), 5);
  EXPECT_EQ(PlayerPrefs::GetString("AAS_LastAppVersion"), "1.0.0");
}

// A save survives a power loss: the commit's removal of the rollback journal is synced to the
// folder (synchronous=EXTRA). A recording file system layer under SQLite sees the removal.
struct DeleteRecorder {
  static inline sqlite3_vfs* base = nullptr;
  static inline sqlite3_vfs vfs{};
  static inline std::vector<std::pair<std::string, int>> deletes;
  static int Delete(sqlite3_vfs*, const char* name, int syncDir) {
    deletes.emplace_back(name, syncDir);
    return base->xDelete(base, name, syncDir);
  }
  DeleteRecorder() {
    base = sqlite3_vfs_find(nullptr);
    vfs = *base;
    vfs.zName = "bootlayer-delete-recorder";
    vfs.xDelete = &Delete;
    deletes.clear();
    sqlite3_vfs_register(&vfs, 1);
  }
  ~DeleteRecorder() {
    sqlite3_vfs_unregister(&vfs);
    sqlite3_vfs_register(base, 1);
  }
};

TEST_F(PlayerPrefsTest, CommitIsSyncedToTheFolder) {
  PlayerPrefs::SetInt("a", 1);
  DeleteRecorder recorder;
  PlayerPrefs::Save();
  const std::string journal = PlayerPrefs::StorePath() + "-journal";
  auto it = std::find_if(recorder.deletes.begin(), recorder.deletes.end(), [&](auto& d) { return d.first == journal; });
  ASSERT_NE(it, recorder.deletes.end());
  EXPECT_EQ(it->second & 1, 1) << "the journal's removal is not synced to its folder";
  PlayerPrefs::Reload();
  EXPECT_EQ(PlayerPrefs::GetInt("a"), 1);
}

// A child saves a large batch and is killed with SIGKILL at a point inside the save; the store
// must then hold exactly the batch before or the batch after, never a mix.
TEST_F(PlayerPrefsTest, KillDuringSaveLeavesOldOrNewValues) {
  // Which generation the store holds; fails the test on a mix.
  auto storedGen = [&]() -> int {
    PlayerPrefs::Reload();
    int gen = PlayerPrefs::GetInt("gen", -1);
    for (int i = 0; i < kKillKeys; i += 1) {
      std::string v = PlayerPrefs::GetString(KillKey(i));
      if (v != KillValue(gen, i)) {
        ADD_FAILURE() << "key " << i << " holds '" << v.substr(0, 12) << "' in a store of generation " << gen;
        return -2;
      }
    }
    return gen;
  };

  WriteGeneration(0);
  auto t0 = std::chrono::steady_clock::now();
  PlayerPrefs::Save();
  double saveSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(storedGen(), 0);

  int gen = 0, oldSeen = 0, newSeen = 0, midSave = 0;
  const int rounds = 8;
  for (int round = 0; round < rounds; ++round) {
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    fcntl(pipefd[0], F_SETFD, FD_CLOEXEC);
    pid_t pid = SpawnChild("save", dataDir->str(), gen + 1, pipefd[1]);
    ASSERT_GT(pid, 0);
    close(pipefd[1]);
    char c = 0;
    ASSERT_EQ(read(pipefd[0], &c, 1), 1);
    close(pipefd[0]);
    // Spread the kills over the length of a save (and past it: the child's save is slower).
    std::this_thread::sleep_for(std::chrono::duration<double>(saveSeconds * 2.0 * round / (rounds - 1)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    midSave += std::filesystem::exists(*dataDir / "prefs.sqlite-journal");  // a transaction was cut
    int now = storedGen();
    ASSERT_TRUE(now == gen || now == gen + 1) << "round " << round << ": generation " << now;
    (now == gen ? oldSeen : newSeen)++;
    gen = now;
  }
  EXPECT_FALSE(logs->Contains(LogType::Error, "PlayerPrefs"));
  RecordProperty("old_after_kill", oldSeen);
  RecordProperty("new_after_kill", newSeen);
  std::printf("after %d kills (%d inside a transaction): %d stores held the old batch, %d the new\n", rounds, midSave,
              oldSeen, newSeen);
}

}  // namespace
