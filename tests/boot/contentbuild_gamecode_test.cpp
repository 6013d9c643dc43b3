// The content build's game-code signing and metadata image commands, run as a separate process.
#include <algorithm>
#include <filesystem>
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

const std::string kTool = BOOTLAYER_BINARY_DIR "/tools/contentbuild/contentbuild";

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

class ContentbuildGameCodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("BOOTLAYER_GAME_CODE_SIGNING_KEY");
    runtime::HotRuntime::ResetForTests();
  }
  void TearDown() override { runtime::HotRuntime::ResetForTests(); }
  std::string Path(const std::string& name) const {
    std::string quoted(1, '\'');
    quoted += (dir / name).string();
    quoted += '\'';
    return quoted;
  }
  int Tool(const std::string& args, std::string* err) { return Shell("'" + kTool + "' " + args, err); }
  TempDir dir{"contentbuild-gamecode"};
};

TEST_F(ContentbuildGameCodeTest, KeygenThenSignGivesBytesTheRuntimeAccepts) {
  std::string err;
  ASSERT_EQ(Tool("gamecode keygen " + Path("priv.txt") + " " + Path("pub.txt"), &err), 0) << err;
  WriteFile(dir / "settings.json", "{\"gameCodeSigningKey\": \"" + Trim(ReadFile(dir / "priv.txt")) + "\"}");
  const std::string library = "not really a library, but bytes to sign";
  WriteFile(dir / "game.so", library);
  ASSERT_EQ(Tool("--settings " + Path("settings.json") + " gamecode sign " + Path("game.so") + " " + Path("game.signed"), &err), 0)
      << err;
  std::string signedText = ReadFile(dir / "game.signed");
  runtime::Bytes signedBytes(signedText.begin(), signedText.end());
  auto split = runtime::SplitSignedAssembly(signedBytes);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, ToBytes(library));
  EXPECT_TRUE(runtime::VerifyEd25519(split->first, split->second, engine::Base64Decode(Trim(ReadFile(dir / "pub.txt")))));
  // The private key never reaches the output.
  EXPECT_EQ(err.find(Trim(ReadFile(dir / "priv.txt"))), std::string::npos);

  // Signing signed bytes again is refused and leaves the output alone.
  EXPECT_EQ(Tool("--settings " + Path("settings.json") + " gamecode sign " + Path("game.signed") + " " + Path("game.signed"), &err), 1);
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
  for (const auto& c : cases) {
    WriteFile(dir / "settings.json", c.settings);
    std::string err;
    EXPECT_EQ(Tool("--settings " + Path("settings.json") + " gamecode sign " + Path("game.so") + " " + Path("out"), &err), 1);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  }
  std::string err;
  EXPECT_EQ(Tool("gamecode verify x y", &err), 2);
  EXPECT_EQ(Tool("gamecode sign onlyone", &err), 2);
}

TEST_F(ContentbuildGameCodeTest, MetadataImagesAreAcceptedByTheRuntime) {
  WriteFile(dir / "meta.bin", "metadata payload");
  std::string err;
  ASSERT_EQ(Tool("metadata image System.Core.dll " + Path("meta.bin") + " " + Path("image"), &err), 0) << err;
  std::string image = ReadFile(dir / "image");
  EXPECT_EQ(runtime::Bytes(image.begin(), image.end()),
            runtime::MakeMetadataImage("System.Core.dll", ToBytes("metadata payload")));
  EXPECT_EQ(runtime::HotRuntime::LoadMetadataForAOTAssembly(runtime::Bytes(image.begin(), image.end()),
                                                            runtime::HomologousImageMode::SuperSet),
            runtime::LoadImageErrorCode::OK);
  EXPECT_EQ(Tool("metadata image '' " + Path("meta.bin") + " " + Path("image2"), &err), 2);
  EXPECT_EQ(Tool("metadata list", &err), 2);
}

// The private key is readable by its owner only, whatever the umask; the pair is written
// together or not at all, so a bad public path leaves the old pair as it was.
TEST_F(ContentbuildGameCodeTest, KeygenWritesAPrivateKeyForItsOwnerAndTheWholePairOrNothing) {
  std::string err;
  ASSERT_EQ(Shell("umask 000; '" + kTool + "' gamecode keygen " + Path("priv.txt") + " " + Path("pub.txt"), &err), 0) << err;
  auto mode = [&](const char* name) {
    return std::filesystem::status(dir / name).permissions() & std::filesystem::perms::mask;
  };
  EXPECT_EQ(mode("priv.txt"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(mode("pub.txt"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                 std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  const std::string priv = ReadFile(dir / "priv.txt"), pub = ReadFile(dir / "pub.txt");

  std::filesystem::create_directories(dir / "folder");
  for (const std::string& badPublic : {Path("missing/pub.txt"), Path("folder")}) {
    EXPECT_EQ(Tool("gamecode keygen " + Path("priv.txt") + " " + badPublic, &err), 1) << badPublic;
    EXPECT_EQ(ReadFile(dir / "priv.txt"), priv);
    EXPECT_EQ(ReadFile(dir / "pub.txt"), pub);
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder", "priv.txt", "pub.txt"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
}

}  // namespace
