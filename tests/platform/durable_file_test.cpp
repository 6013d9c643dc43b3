// Crash-safe whole-file writes: whole content or old content, exact modes, no temporary left
// behind, and the clean-up of temporary files whose writer died.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "platform/engine/DurableFile.h"
#include "platform/engine/SafeName.h"

using engine::DurableSink;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

// While set, flushing a folder fails with EIO (files still flush).
std::atomic<bool> failFolderFlush{false};

}  // namespace

// fsync of this program: the C library's, except for folders while failFolderFlush is set.
extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
  struct stat st {};
  if (failFolderFlush && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return real ? real(fd) : -1;
}

namespace {

unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

size_t EntryCount(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// A pid that belonged to a process that has ended.
pid_t DeadPid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

}  // namespace

TEST(DurableFileTest, WritesTheWholeContentWithTheModeAskedWhateverTheUmask) {
  TempDir dir;
  const fs::path target = dir / "catalog.json";
  struct Case {
    mode_t umask;
    unsigned mode;
  };
  for (Case c : {Case{022, 0600}, Case{077, 0644}, Case{0, 0640}}) {
    UmaskScope scope(c.umask);
    const std::string text = fmt::format("mode {:o}", c.mode);
    engine::WriteFileDurably(target, text, c.mode);
    EXPECT_EQ(ReadFile(target), text);
    EXPECT_EQ(ModeOf(target), c.mode);
  }
  EXPECT_EQ(EntryCount(dir.path()), 1u);  // no temporary file left beside it
}

TEST(DurableFileTest, StreamedContentArrivesInOrder) {
  TempDir dir;
  std::string expected;
  engine::WriteFileDurably(dir / "bundle", [&](const DurableSink& put) {
    for (int i = 0; i < 1000; ++i) {
      std::string piece = std::to_string(i) + ",";
      expected += piece;
      put(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
    }
  });
  EXPECT_EQ(ReadFile(dir / "bundle"), expected);
}

TEST(DurableFileTest, AFailedWriteKeepsTheOldContentAndLeavesNoTemporary) {
  TempDir dir;
  const fs::path target = dir / "catalog.hash";
  WriteFile(target, "old");
  EXPECT_THROW(engine::WriteFileDurably(target,
                                        [](const DurableSink& put) {
                                          put(reinterpret_cast<const uint8_t*>("half"), 4);
                                          throw std::runtime_error("source went away");
                                        }),
               std::runtime_error);
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(EntryCount(dir.path()), 1u);

  // A folder that does not exist: the error names the target.
  try {
    engine::WriteFileDurably(dir / "missing" / "x.json", "text");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("missing/x.json"), std::string::npos) << e.what();
  }

  // A target that is a folder cannot be replaced; the folder and its content stay.
  fs::create_directory(dir / "taken");
  WriteFile(dir / "taken" / "inner", "kept");
  EXPECT_THROW(engine::WriteFileDurably(dir / "taken", "text"), std::runtime_error);
  EXPECT_EQ(ReadFile(dir / "taken" / "inner"), "kept");
  EXPECT_FALSE(fs::exists(engine::TemporaryPathFor(dir / "taken")));
}

TEST(DurableFileTest, ALinkPlantedAtTheTemporaryNameIsNotFollowed) {
  TempDir dir;
  WriteFile(dir / "elsewhere", "untouched");
  fs::create_symlink(dir / "elsewhere", engine::TemporaryPathFor(dir / "prefs"));
  EXPECT_THROW(engine::WriteFileDurably(dir / "prefs", "new"), std::runtime_error);
  EXPECT_EQ(ReadFile(dir / "elsewhere"), "untouched");
  EXPECT_FALSE(fs::exists(dir / "prefs"));
}

TEST(DurableFileTest, StaleTemporaryFilesOfEndedWritersAreRemoved) {
  TempDir dir;
  const pid_t dead = DeadPid();
  const std::string deadText = std::to_string(dead);
  // Names a catalog or a bundle may take, the shape of an older temporary name among them: they
  // are never taken for temporary files, whatever pid they seem to carry.
  const std::vector<std::string> keep = {"catalog.json",
                                         "x.tmp",
                                         "x.tmpabc",
                                         "x.tmp12a",
                                         ".tmp5",
                                         "core.tmp4242",
                                         "core.tmp" + deadText,
                                         "..tmp",
                                         "..tmp" + deadText,
                                         "..tmpx.core",
                                         "..tmp12a.core",
                                         "..tmp" + deadText + "x.core"};
  for (const auto& k : keep) WriteFile(dir / k, "k");
  WriteFile(engine::TemporaryPathFor(dir / "catalog.json", dead), "stale");
  WriteFile(engine::TemporaryPathFor(dir / "catalog.hash", dead), "stale");
  WriteFile(engine::TemporaryPathFor(dir / "mine"), "being written");
  WriteFile(engine::TemporaryPathFor(dir / "init", 1), "pid 1 still runs");
  fs::create_directory(engine::TemporaryPathFor(dir / "folder", dead));

  EXPECT_EQ(engine::TemporaryPathFor(dir / "catalog.json", dead), dir / ("..tmp" + deadText + ".catalog.json"));
  EXPECT_EQ(engine::RemoveStaleTemporaryFiles(dir.path()), 2u);
  EXPECT_FALSE(fs::exists(engine::TemporaryPathFor(dir / "catalog.json", dead)));
  EXPECT_FALSE(fs::exists(engine::TemporaryPathFor(dir / "catalog.hash", dead)));
  for (const auto& k : keep) EXPECT_TRUE(fs::exists(dir / k)) << k;
  EXPECT_TRUE(fs::exists(engine::TemporaryPathFor(dir / "mine")));
  EXPECT_TRUE(fs::exists(engine::TemporaryPathFor(dir / "init", 1)));
  EXPECT_TRUE(fs::is_directory(engine::TemporaryPathFor(dir / "folder", dead)));
  EXPECT_EQ(engine::RemoveStaleTemporaryFiles(dir / "no-such-folder"), 0u);
}

TEST(DurableFileTest, TemporaryNamesAreNamesNoOutsideNameCanTake) {
  for (const char* name : {"catalog_Zentra21.json", "0123456789abcdef0123456789abcdef", "core.tmp4242"})
    EXPECT_FALSE(engine::IsSafePathComponent(engine::TemporaryPathFor(fs::path("/d") / name).filename().string()))
        << name;
}

TEST(DurableFileTest, ALeftoverFileUnderOurTemporaryNameIsReplacedNotAppendedTo) {
  // A process with our pid that was killed before its rename left a longer file behind.
  TempDir dir;
  WriteFile(engine::TemporaryPathFor(dir / "catalog.hash"), "a much longer leftover of a killed writer");
  engine::WriteFileDurably(dir / "catalog.hash", "new");
  EXPECT_EQ(ReadFile(dir / "catalog.hash"), "new");
  EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST(DurableFileTest, AFolderFlushThatFailsAfterTheRenameIsAWarningNotAFailedWrite) {
  // The new file is in place once renamed: the caller is told it was written, not that the old
  // file is still there.
  TempDir dir;
  WriteFile(dir / "catalog.hash", "old");
  testing_support::LogCapture logs;
  failFolderFlush = true;
  EXPECT_NO_THROW(engine::WriteFileDurably(dir / "catalog.hash", "new"));
  failFolderFlush = false;
  EXPECT_EQ(ReadFile(dir / "catalog.hash"), "new");
  EXPECT_EQ(EntryCount(dir.path()), 1u);
  EXPECT_TRUE(logs.Contains(engine::LogType::Warning, "'" + (dir / "catalog.hash").string() +
                                                          "' was written, but its folder could not be flushed to disk"))
      << logs.messages().size() << " lines logged";
  // SyncFolder itself still reports the failure to callers that flush a folder on their own.
  failFolderFlush = true;
  EXPECT_THROW(engine::SyncFolder(dir.path()), std::runtime_error);
  failFolderFlush = false;
}

TEST(DurableFileTest, BackgroundWritesFinishOffTheCallersThreadInOrder) {
  TempDir dir;
  WriteFile(dir / "bundle", "old");
  std::string expected;
  // Three writes of the same target one after the other: each waits for the one before, the last wins.
  for (int round = 0; round < 3; ++round) {
    expected = "round " + std::to_string(round) + ": " + std::string(100000, static_cast<char>('a' + round));
    engine::WriteFileDurablyInBackground(dir / "bundle", [&](const DurableSink& put) {
      put(reinterpret_cast<const uint8_t*>(expected.data()), expected.size());
    });
  }
  engine::WriteFileDurablyInBackground(dir / "other",
                                       [](const DurableSink& put) { put(reinterpret_cast<const uint8_t*>("x"), 1); });
  engine::FinishBackgroundWrites();
  EXPECT_EQ(ReadFile(dir / "bundle"), expected);
  EXPECT_EQ(ReadFile(dir / "other"), "x");
  EXPECT_EQ(EntryCount(dir.path()), 2u);  // no temporary file left
  EXPECT_EQ(ModeOf(dir / "bundle"), 0644u);
}

TEST(DurableFileTest, ABackgroundWriteThatFailsLeavesTheOldFileAndSaysWhy) {
  TempDir dir;
  // Fails on the caller's thread: the folder does not exist.
  EXPECT_THROW(engine::WriteFileDurablyInBackground(dir / "missing" / "x", [](const DurableSink&) {}),
               std::runtime_error);
  // Fails on the writer: a folder that is not empty holds the target's name, so the rename fails.
  WriteFile(dir / "taken" / "inner", "kept");
  std::mutex m;
  std::vector<std::string> errors;
  engine::WriteFileDurablyInBackground(
      dir / "taken", [](const DurableSink& put) { put(reinterpret_cast<const uint8_t*>("new"), 3); },
      [&](const std::string& error) {
        std::lock_guard<std::mutex> lock(m);
        errors.push_back(error);
      });
  engine::FinishBackgroundWrites();
  std::lock_guard<std::mutex> lock(m);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("cannot replace '" + (dir / "taken").string() + "'"), std::string::npos) << errors[0];
  EXPECT_EQ(ReadFile(dir / "taken" / "inner"), "kept");
  EXPECT_FALSE(fs::exists(engine::TemporaryPathFor(dir / "taken")));
  // A fill that throws leaves nothing behind and lets the next write of the target go on.
  EXPECT_THROW(engine::WriteFileDurablyInBackground(
                   dir / "late", [](const DurableSink&) { throw std::runtime_error("source went away"); }),
               std::runtime_error);
  EXPECT_FALSE(fs::exists(engine::TemporaryPathFor(dir / "late")));
  engine::WriteFileDurablyInBackground(dir / "late",
                                       [](const DurableSink& put) { put(reinterpret_cast<const uint8_t*>("ok"), 2); });
  engine::FinishBackgroundWrites();
  EXPECT_EQ(ReadFile(dir / "late"), "ok");
}
