// The content build's game-code signing and metadata image commands, run as a separate process.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/TempDir.h"
#include "payload_support.h"
#include "platform/engine/Base64.h"
#include "platform/runtime/HotRuntime.h"

using namespace payload_test;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Runs the contentbuild tool through a shell and checks its exit status, its error text and the
// files it leaves in a temporary folder. Keys from keygen go into a settings file, sign reads them
// from there, and the runtime's own functions then split and verify the result. The tests expect
// status 0 for success, 1 for an operation that was refused or failed, and 2 for unusable
// arguments. Refusals are also checked for side effects: no output may appear and existing files
// must keep their content.
const std::string kTool = BOOTLAYER_BINARY_DIR "/tools/contentbuild/contentbuild";

// Removes line ends only, not spaces. Key files are pasted into JSON strings, where a raw line
// break would be invalid.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

class ContentbuildGameCodeTest : public ::testing::Test {
 protected:
  // The tool inherits this process's environment, so a key set in the developer's shell would
  // otherwise reach it and change the results.
  void SetUp() override {
    ::unsetenv("BOOTLAYER_GAME_CODE_SIGNING_KEY");
    ::unsetenv("BOOTLAYER_GAME_CODE_VERIFY_KEY");
    runtime::HotRuntime::ResetForTests();
  }
  // Loading metadata changes state shared by the whole process, so it is reset again for the tests
  // that follow.
  void TearDown() override { runtime::HotRuntime::ResetForTests(); }
  // Quotes the full path for the shell, so that spaces in the temporary folder do no harm. A name
  // must not contain a single quote itself, as that would end the quoting.
  std::string Path(const std::string& name) const {
    std::string quoted(1, '\'');
    quoted += (dir / name).string();
    quoted += '\'';
    return quoted;
  }
  // The arguments go into the command line as they are, so file names have to pass through Path
  // first.
  int Tool(const std::string& args, std::string* err) { return Shell("'" + kTool + "' " + args, err); }
  // Every file in the folder with its content (links by their target).
  std::map<std::string, std::string> Files() const {
    // Keyed by name, so two snapshots compare equal whatever order the directory is read in. Links
    // are tested first because reading one would give the target's content; subfolders are not
    // entered.
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      out[e.path().filename().string()] =
          e.is_symlink() ? "-> " + std::filesystem::read_symlink(e.path()).string() : ReadFile(e.path());
    return out;
  }
  TempDir dir{"contentbuild-gamecode"};
};

TEST_F(ContentbuildGameCodeTest, KeygenThenSignGivesBytesTheRuntimeAccepts) {
  std::string err;
  ASSERT_EQ(Tool("gamecode keygen " + Path("priv.txt") + " " + Path("pub.txt"), &err), 0) << err;
  WriteFile(dir / "settings.json", "{\"gameCodeSigningKey\": \"" + Trim(ReadFile(dir / "priv.txt")) + "\"}");
  // A real library is needed, since sign refuses other bytes as
  // SignRefusesWhatIsNotACompleteSharedLibrary shows.
  const std::string library = ReadFile(LOADER_GAME_FULL);
  WriteFile(dir / "game.so", library);
  ASSERT_EQ(
      Tool("--settings " + Path("settings.json") + " gamecode sign " + Path("game.so") + " " + Path("game.signed"),
           &err),
      0)
      << err;
  std::string signedText = ReadFile(dir / "game.signed");
  runtime::Bytes signedBytes(signedText.begin(), signedText.end());
  // Yields the library bytes first and the signature second; a result that tests false would mean
  // the bytes carry no signature.
  auto split = runtime::SplitSignedAssembly(signedBytes);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, ToBytes(library));
  // Checks against the public file that keygen wrote, which proves that the two key files belong
  // together and that their text form can be decoded.
  EXPECT_TRUE(
      runtime::VerifyEd25519(split->first, split->second, engine::Base64Decode(Trim(ReadFile(dir / "pub.txt")))));
  // The private key never reaches the output.
  EXPECT_EQ(err.find(Trim(ReadFile(dir / "priv.txt"))), std::string::npos);

  // Signing signed bytes again is refused and leaves the output alone.
  EXPECT_EQ(
      Tool("--settings " + Path("settings.json") + " gamecode sign " + Path("game.signed") + " " + Path("game.signed"),
           &err),
      1);
  // Input and output are the same path here, so a tool that opened its output before checking the
  // input would have destroyed the file.
  EXPECT_NE(err.find("signed already"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(dir / "game.signed"), signedText);
}

TEST_F(ContentbuildGameCodeTest, SigningKeyProblemsAreReportedWithoutOutput) {
  WriteFile(dir / "game.so", "bytes");
  struct Case {
    const char* settings;
    const char* message;
  } cases[] = {
      {"{}", "setting 'gameCodeSigningKey' is not set"},
      {"{\"gameCodeSigningKey\": \"%%%\"}", "setting 'gameCodeSigningKey' is not valid Base64"},
      {"{\"gameCodeSigningKey\": \"AAEC\"}", "setting 'gameCodeSigningKey' is not a 32-byte key"},
  };
  // The three cases are a missing key, characters outside the Base64 alphabet, and valid Base64 of
  // the wrong length (four characters give at most 3 bytes, not 32). The input is no library
  // either, yet the key is what gets reported.
  for (const auto& c : cases) {
    WriteFile(dir / "settings.json", c.settings);
    std::string err;
    EXPECT_EQ(
        Tool("--settings " + Path("settings.json") + " gamecode sign " + Path("game.so") + " " + Path("out"), &err), 1);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  }
  std::string err;
  // An unknown subcommand and a missing argument are both usage errors, which have a status of
  // their own.
  EXPECT_EQ(Tool("gamecode verify x y", &err), 2);
  EXPECT_EQ(Tool("gamecode sign onlyone", &err), 2);
}

TEST_F(ContentbuildGameCodeTest, MetadataImagesAreAcceptedByTheRuntime) {
  WriteFile(dir / "meta.bin", "metadata payload");
  std::string err;
  ASSERT_EQ(Tool("metadata image System.Core.dll " + Path("meta.bin") + " " + Path("image"), &err), 0) << err;
  std::string image = ReadFile(dir / "image");
  // The tool and the runtime must agree byte for byte on the image format, so a change to one side
  // alone fails here.
  EXPECT_EQ(runtime::Bytes(image.begin(), image.end()),
            runtime::MakeMetadataImage("System.Core.dll", ToBytes("metadata payload")));
  EXPECT_EQ(runtime::HotRuntime::LoadMetadataForAOTAssembly(runtime::Bytes(image.begin(), image.end()),
                                                            runtime::HomologousImageMode::SuperSet),
            runtime::LoadImageErrorCode::OK);
  // The quoted empty string reaches the tool as an actual argument, so this tests an empty
  // assembly name and not a missing one.
  EXPECT_EQ(Tool("metadata image '' " + Path("meta.bin") + " " + Path("image2"), &err), 2);
  EXPECT_EQ(Tool("metadata list", &err), 2);
}

// The private key is readable by its owner only, whatever the umask; the pair is written
// together or not at all, so a bad public path leaves the old pair as it was.
TEST_F(ContentbuildGameCodeTest, KeygenWritesAPrivateKeyForItsOwnerAndTheWholePairOrNothing) {
  std::string err;
  // The umask is set in the same shell, so the tool inherits it. With 000 nothing is masked out,
  // and the private file ends up as 0600 only if the tool asks for that itself.
  ASSERT_EQ(Shell("umask 000; '" + kTool + "' gamecode keygen " + Path("priv.txt") + " " + Path("pub.txt"), &err), 0)
      << err;
  auto mode = [&](const char* name) {
    // Keeps only the permission bits, so the comparisons below are with plain sets of rights.
    return std::filesystem::status(dir / name).permissions() & std::filesystem::perms::mask;
  };
  EXPECT_EQ(mode("priv.txt"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(mode("pub.txt"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                 std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  const std::string priv = ReadFile(dir / "priv.txt"), pub = ReadFile(dir / "pub.txt");

  std::filesystem::create_directories(dir / "folder");
  // The first path has no parent folder; the second is an existing folder, which a file cannot
  // replace. In both cases the private path alone would have been writable.
  for (const std::string& badPublic : {Path("missing/pub.txt"), Path("folder")}) {
    EXPECT_EQ(Tool("gamecode keygen " + Path("priv.txt") + " " + badPublic, &err), 1) << badPublic;
    EXPECT_EQ(ReadFile(dir / "priv.txt"), priv);
    EXPECT_EQ(ReadFile(dir / "pub.txt"), pub);
  }
  // The listing reveals temporary files left behind by the failed runs. It is sorted because the
  // directory is read in no fixed order.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder", "priv.txt", "pub.txt"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
}

// What sign refuses to sign: anything that is not a complete shared library for this machine.
TEST_F(ContentbuildGameCodeTest, SignRefusesWhatIsNotACompleteSharedLibrary) {
  // The keys come back as raw bytes here, so the private one has to be encoded before it goes into
  // the settings.
  auto [priv, pub] = runtime::GenerateSigningKey();
  WriteFile(dir / "settings.json", "{\"gameCodeSigningKey\": \"" + engine::Base64Encode(priv) + "\"}");
  const std::string library = ReadFile(LOADER_GAME_FULL);
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;
  };
  // The first 1000 bytes hold a whole ELF header, but what it refers to lies further on; 30 bytes
  // are less than the header itself, which takes 64 in a 64-bit file. Each case thus stops at a
  // different check.
  const Case cases[] = {
      {"a text file", "not really a library, but bytes to sign\n", "no ELF signature"},
      {"a truncated library", library.substr(0, 1000), "ends past the"},
      {"only the ELF header's start", library.substr(0, 30), "too few for an ELF header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "game.so", c.bytes);
    std::string err;
    EXPECT_EQ(
        Tool("--settings " + Path("settings.json") + " gamecode sign " + Path("game.so") + " " + Path("out"), &err), 1);
    EXPECT_NE(err.find((dir / "game.so").string() + ": not a complete shared library for this machine: "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(c.why), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  }
}

// Two outputs that are one file, however spelled, are refused before anything is written.
TEST_F(ContentbuildGameCodeTest, KeygenRefusesTwoOutputsThatAreTheSameFile) {
  std::string err;
  ASSERT_EQ(Tool("gamecode keygen " + Path("priv.txt") + " " + Path("pub.txt"), &err), 0) << err;
  std::filesystem::create_directories(dir / "sub");
  std::filesystem::create_symlink(dir / "priv.txt", dir / "link");
  // A hard link has its own name in another folder and is no symbolic link, so resolving paths
  // cannot match it to priv.txt; only the identity of the file can.
  ASSERT_EQ(::link((dir / "priv.txt").c_str(), (dir / "sub" / "hard").c_str()), 0);
  // Taken after the links are made, so that each case is compared with the complete set-up.
  const auto before = Files();
  struct Case {
    const char* name;
    std::string first, second;
  };
  // For a new file there is nothing on disk to compare, so the spellings have to be reduced to one
  // path; "sub/../k" and "k" both become k. The later cases name files that exist.
  const Case cases[] = {
      {"the same spelling, a new file", "k", "k"},
      {"k and ./k, a new file", "k", "./k"},
      {"through a folder and back, a new file", "sub/../k", "k"},
      {"the same spelling, an existing file", "priv.txt", "priv.txt"},
      {"an existing file and ./ it", "./priv.txt", "priv.txt"},
      {"a symbolic link to it", "priv.txt", "link"},
      {"a hard link to it", "sub/hard", "priv.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Tool("gamecode keygen " + Path(c.first) + " " + Path(c.second), &err), 2);
    EXPECT_NE(err.find("are the same file"), std::string::npos) << err;
    EXPECT_EQ(Files(), before);
    // Files() does not enter subfolders, so sub is listed separately to catch anything written
    // beside the hard link.
    std::vector<std::string> inSub;
    for (const auto& e : std::filesystem::directory_iterator(dir / "sub"))
      inSub.push_back(e.path().filename().string());
    EXPECT_EQ(inSub, (std::vector<std::string>{"hard"}));
  }
}

// A keygen killed between its two renames leaves the old private key beside the new public key;
// sign, given the client's verify key, refuses that mixed pair and names both settings.
TEST_F(ContentbuildGameCodeTest, AKeygenKilledBetweenItsRenamesLeavesAPairSignRefuses) {
  std::string err;
  ASSERT_EQ(Tool("gamecode keygen " + Path("priv.txt") + " " + Path("pub.txt"), &err), 0) << err;
  const std::string oldPriv = ReadFile(dir / "priv.txt"), oldPub = ReadFile(dir / "pub.txt");
  // ASAN_OPTIONS: a preloaded library ahead of the sanitizer runtime is intended here.
  EXPECT_NE(Shell(std::string("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 LD_PRELOAD=") + KILL_SHIM +
                      " BOOTLAYER_KILL_AFTER_RENAME=pub.txt:1 '" + kTool + "' gamecode keygen " + Path("priv.txt") +
                      " " + Path("pub.txt"),
                  &err),
            0);
  EXPECT_NE(err.find("kill_shim: SIGKILL"), std::string::npos) << err;
  // The public key is moved into place first. Killed right after that, keygen leaves the new
  // public key beside the old private one.
  EXPECT_EQ(ReadFile(dir / "priv.txt"), oldPriv);
  EXPECT_NE(ReadFile(dir / "pub.txt"), oldPub);

  WriteFile(dir / "game.so", ReadFile(LOADER_GAME_FULL));
  // Writes both keys into the settings before each run, so every call tests exactly the pair it is
  // given.
  auto sign = [&](const std::string& priv, const std::string& pub) {
    WriteFile(dir / "settings.json",
              "{\"gameCodeSigningKey\": \"" + Trim(priv) + "\", \"gameCodeVerifyKey\": \"" + Trim(pub) + "\"}");
    return Tool("--settings " + Path("settings.json") + " gamecode sign " + Path("game.so") + " " + Path("out"), &err);
  };
  EXPECT_EQ(sign(ReadFile(dir / "priv.txt"), ReadFile(dir / "pub.txt")), 1);
  EXPECT_NE(err.find("setting 'gameCodeSigningKey' is not the private half of setting 'gameCodeVerifyKey'"),
            std::string::npos)
      << err;
  // The mismatch is found before the output is written, so no library signed with the wrong key is
  // left behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  EXPECT_EQ(err.find(Trim(oldPriv)), std::string::npos);  // the key is never printed

  // The old pair still signs, and a keygen that runs to its end leaves a pair that signs.
  EXPECT_EQ(sign(oldPriv, oldPub), 0) << err;
  ASSERT_EQ(Tool("gamecode keygen " + Path("priv.txt") + " " + Path("pub.txt"), &err), 0) << err;
  EXPECT_EQ(sign(ReadFile(dir / "priv.txt"), ReadFile(dir / "pub.txt")), 0) << err;
  // The killed run could not tidy up after itself; the exact list shows that no temporary file of
  // it remains once a later keygen has finished.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"game.so", "out", "priv.txt", "pub.txt", "settings.json"}));
}

}  // namespace
