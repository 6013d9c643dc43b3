// Crash-safe whole-file writes: whole content or old content, exact modes, no temporary left
// behind, and the clean-up of temporary files whose writer died.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/TempDir.h"
#include "platform/engine/DurableFile.h"

using engine::DurableSink;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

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
  const std::string dead = std::to_string(DeadPid());
  const std::string self = std::to_string(::getpid());
  for (const char* keep : {"catalog.json", "x.tmp", "x.tmpabc", "x.tmp12a", ".tmp5"}) WriteFile(dir / keep, "k");
  WriteFile(dir / ("catalog.json.tmp" + dead), "stale");
  WriteFile(dir / ("catalog.hash.tmp" + dead), "stale");
  WriteFile(dir / ("mine.tmp" + self), "being written");
  WriteFile(dir / "init.tmp1", "pid 1 still runs");
  fs::create_directory(dir / ("folder.tmp" + dead));

  EXPECT_EQ(engine::RemoveStaleTemporaryFiles(dir.path()), 2u);
  EXPECT_FALSE(fs::exists(dir / ("catalog.json.tmp" + dead)));
  EXPECT_FALSE(fs::exists(dir / ("catalog.hash.tmp" + dead)));
  for (const char* keep : {"catalog.json", "x.tmp", "x.tmpabc", "x.tmp12a", ".tmp5", "init.tmp1"})
    EXPECT_TRUE(fs::exists(dir / keep)) << keep;
  EXPECT_TRUE(fs::exists(dir / ("mine.tmp" + self)));
  EXPECT_TRUE(fs::is_directory(dir / ("folder.tmp" + dead)));
  EXPECT_EQ(engine::RemoveStaleTemporaryFiles(dir / "no-such-folder"), 0u);
}
