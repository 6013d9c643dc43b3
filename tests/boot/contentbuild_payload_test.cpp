// The content build's payload subcommands, run as a separate process.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "boot/ZipUtility.h"
#include "common/TempDir.h"
#include "payload_support.h"

using namespace payload_test;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

const std::string kTool = BOOTLAYER_BINARY_DIR "/tools/contentbuild/contentbuild";

class ContentbuildPayloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("BOOTLAYER_PAYLOAD_KEY");
    ::unsetenv("BOOTLAYER_PAYLOAD_IV");
    WriteFile(dir / "settings.json",
              std::string("{\"payloadKey\": \"") + kKeyBase64 + "\", \"payloadIv\": \"" + kIvBase64 + "\"}");
  }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  // Runs the tool with these arguments; stderr into err.
  int Tool(const std::string& args, std::string* err, const std::string& env = "") {
    return Shell(env + (env.empty() ? "" : " ") + "'" + kTool + "' " + args, err);
  }
  TempDir dir{"contentbuild"};
};

TEST_F(ContentbuildPayloadTest, PackAndUnpackRoundTrip) {
  const Bytes plain = Pattern(123456, 31, true);
  WriteFile(dir / "game.dll", std::string(plain.begin(), plain.end()));
  std::string err;
  ASSERT_EQ(Tool("--settings '" + Path("settings.json") + "' payload pack '" + Path("game.dll") + "' '" +
                     Path("GameDataFile.bytes") + "'",
                 &err),
            0)
      << err;
  const std::string packed = ReadFile(dir / "GameDataFile.bytes");
  EXPECT_EQ(ToBytes(packed), ZipUtility::CompressBytes2(plain, TestKey()));
  // --settings may also follow the command.
  ASSERT_EQ(Tool("payload unpack '" + Path("GameDataFile.bytes") + "' '" + Path("out.dll") + "' --settings '" +
                     Path("settings.json") + "'",
                 &err),
            0)
      << err;
  EXPECT_EQ(ToBytes(ReadFile(dir / "out.dll")), plain);
}

TEST_F(ContentbuildPayloadTest, KeyAndIvFromTheEnvironment) {
  WriteFile(dir / "plain.txt", "hello payload");
  std::string err;
  const std::string env = std::string("BOOTLAYER_PAYLOAD_KEY=") + kKeyBase64 + " BOOTLAYER_PAYLOAD_IV=" + kIvBase64;
  ASSERT_EQ(Tool("payload pack '" + Path("plain.txt") + "' '" + Path("p.bin") + "'", &err, env), 0) << err;
  EXPECT_EQ(ToBytes(ReadFile(dir / "p.bin")), ZipUtility::CompressBytes2(ToBytes("hello payload"), TestKey()));
}

TEST_F(ContentbuildPayloadTest, BadKeyIsAClearErrorAndWritesNothing) {
  WriteFile(dir / "bad.json", "{\"payloadKey\": \"c2hvcnQta2V5\", \"payloadIv\": \"dGVzdC1vbmx5LWl2LTE2IQ==\"}");
  WriteFile(dir / "plain.txt", "x");
  std::string err;
  EXPECT_EQ(
      Tool("--settings '" + Path("bad.json") + "' payload pack '" + Path("plain.txt") + "' '" + Path("p.bin") + "'",
           &err),
      1);
  EXPECT_NE(
      err.find(
          "contentbuild payload: error: setting 'payloadKey' decodes to 9 bytes; the AES-256 key must be 32 bytes"),
      std::string::npos)
      << err;
  EXPECT_EQ(err.find("c2hvcnQta2V5"), std::string::npos) << "secret on stderr";
  EXPECT_FALSE(std::filesystem::exists(dir / "p.bin"));

  EXPECT_EQ(Tool("payload pack '" + Path("plain.txt") + "' '" + Path("p.bin") + "'", &err), 1);
  EXPECT_NE(err.find("setting 'payloadKey' is not set"), std::string::npos) << err;
}

TEST_F(ContentbuildPayloadTest, BadPayloadKeepsTheOldOutput) {
  WriteFile(dir / "bad.bin", std::string(17, 'z'));
  WriteFile(dir / "out.dll", "old");
  std::string err;
  EXPECT_EQ(Tool("--settings '" + Path("settings.json") + "' payload unpack '" + Path("bad.bin") + "' '" +
                     Path("out.dll") + "'",
                 &err),
            1);
  EXPECT_NE(err.find("payload length 17 is not a multiple of the 16-byte cipher block"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(dir / "out.dll"), "old");
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 3u);  // settings.json, bad.bin, out.dll: no temporary left behind
}

TEST_F(ContentbuildPayloadTest, UsageErrors) {
  struct Case {
    std::string args;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"", 2, "usage: contentbuild [--settings FILE] COMMAND ARGS..."},
      {"nosuch", 2, "unknown command 'nosuch'"},
      {"payload", 2, "contentbuild payload: missing action (pack or unpack)"},
      {"payload squash a b", 2, "unknown payload action 'squash'"},
      {"payload pack onlyin", 2, "missing OUT"},
      {"payload pack a b c", 2, "unexpected argument 'c'"},
      {"payload pack", 2, "usage: contentbuild [--settings FILE] payload pack IN OUT | payload unpack IN OUT"},
      {"--settings", 2, "--settings needs a FILE"},
      {"--settings /nonexistent/s.json payload pack a b", 1, "cannot open settings file '/nonexistent/s.json'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string err;
    EXPECT_EQ(Tool(c.args, &err), c.code);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  std::string err;
  EXPECT_EQ(
      Tool("--settings '" + Path("settings.json") + "' payload pack '" + Path("missing") + "' '" + Path("o") + "'",
           &err),
      1);
  EXPECT_NE(err.find("cannot open '" + Path("missing") + "'"), std::string::npos) << err;
  // A folder given as the input file says so (and writes nothing).
  EXPECT_EQ(
      Tool("--settings '" + Path("settings.json") + "' payload pack '" + dir.str() + "' '" + Path("o") + "'", &err), 1);
  EXPECT_NE(err.find("cannot read '" + dir.str() + "': it is a folder, not a file"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(Path("o")));
}

}  // namespace
