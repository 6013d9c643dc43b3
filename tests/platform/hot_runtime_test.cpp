// The hot-update runtime: metadata images, signed assemblies loaded from memory, type lookup.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/engine/Settings.h"
#include "platform/engine/Base64.h"
#include "platform/runtime/HotRuntime.h"

using runtime::Bytes;
using runtime::HotRuntime;
using runtime::LoadImageErrorCode;

namespace {

Bytes ReadAssembly() {
  std::ifstream in(TEST_ASSEMBLY_PATH, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class HotRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { HotRuntime::ResetForTests(); }
  void TearDown() override {
    HotRuntime::ResetForTests();
    engine::Settings::Clear();
  }
};

TEST_F(HotRuntimeTest, MetadataImagesAreCheckedAndRecorded) {
  Bytes good = runtime::MakeMetadataImage("mscorlib.dll", {1, 2, 3});
  EXPECT_EQ(HotRuntime::LoadMetadataForAOTAssembly(good, runtime::HomologousImageMode::SuperSet), LoadImageErrorCode::OK);
  EXPECT_EQ(HotRuntime::LoadMetadataForAOTAssembly(good, runtime::HomologousImageMode::SuperSet),
            LoadImageErrorCode::ASSEMBLY_ALREADY_LOADED);
  Bytes truncated(good.begin(), good.end() - 1);
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes version = runtime::MakeMetadataImage("x.dll", {});
  version[4] = 2;
  struct Case {
    Bytes image;
    LoadImageErrorCode code;
  } cases[] = {
      {{}, LoadImageErrorCode::BAD_IMAGE_FORMAT},
      {{'M', 'Z', 0, 0}, LoadImageErrorCode::BAD_IMAGE_FORMAT},
      {truncated, LoadImageErrorCode::BAD_IMAGE_FORMAT},
      {trailing, LoadImageErrorCode::BAD_IMAGE_FORMAT},
      {version, LoadImageErrorCode::UNSUPPORTED_VERSION},
  };
  for (auto& c : cases)
    EXPECT_EQ(HotRuntime::LoadMetadataForAOTAssembly(c.image, runtime::HomologousImageMode::SuperSet), c.code);
  EXPECT_EQ(HotRuntime::LoadedMetadataImages(), (std::vector<std::string>{"mscorlib.dll"}));
}

TEST_F(HotRuntimeTest, SignedAssemblyLoadsAndRunsItsEntry) {
  auto [priv, pub] = runtime::GenerateSigningKey();
  HotRuntime::SetVerifyKey(pub);
  auto assembly = HotRuntime::LoadAssembly(runtime::SignAssembly(ReadAssembly(), priv), {9, 9});
  const runtime::Type* app = assembly->GetType("HotFix.App");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(assembly->GetType("HotFix.Missing"), nullptr);
  EXPECT_EQ(app->GetMethod("Other"), nullptr);
  app->GetMethod("Main")->Invoke();
  EXPECT_EQ(engine::Settings::Get("testAssemblyMain"), "called");
  EXPECT_EQ(HotRuntime::FindType("HotFix.App"), app);
  EXPECT_EQ(assembly->symbols(), (Bytes{9, 9}));
  EXPECT_THROW(HotRuntime::FindType("Throws")->GetMethod("Main")->Invoke(), std::runtime_error);
}

TEST_F(HotRuntimeTest, MissingOrBadSignatureIsRefused) {
  auto [priv, pub] = runtime::GenerateSigningKey();
  auto [otherPriv, otherPub] = runtime::GenerateSigningKey();
  HotRuntime::SetVerifyKey(pub);
  Bytes lib = ReadAssembly();
  Bytes tampered = runtime::SignAssembly(lib, priv);
  tampered[100] ^= 1;
  struct Case {
    Bytes bytes;
    const char* message;
  } cases[] = {
      {lib, "carries no signature"},
      {runtime::SignAssembly(lib, otherPriv), "does not match"},
      {tampered, "does not match"},
  };
  for (auto& c : cases) {
    try {
      HotRuntime::LoadAssembly(c.bytes, {});
      ADD_FAILURE() << "loaded";
    } catch (const runtime::RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(HotRuntime::LoadedAssemblies().empty());
}

TEST_F(HotRuntimeTest, GarbageBytesFailCleanly) {
  EXPECT_THROW(HotRuntime::LoadAssembly(Bytes(1000, 0x41), {}), runtime::RuntimeError);
  EXPECT_THROW(HotRuntime::LoadAssembly({}, {}), runtime::RuntimeError);
}

// A library stays loaded after its assembly is dropped; a later load must still read its own
// bytes, never get the earlier library back (as a reused memory-file number would give).
TEST_F(HotRuntimeTest, ALoadAfterADroppedAssemblyReadsItsOwnBytes) {
  for (int round = 0; round < 3; ++round) {
    auto assembly = HotRuntime::LoadAssembly(ReadAssembly(), {});
    ASSERT_NE(assembly->GetType("HotFix.App"), nullptr);
    assembly.reset();
    HotRuntime::ResetForTests();
    EXPECT_THROW(HotRuntime::LoadAssembly(Bytes(1000, 0x41), {}), runtime::RuntimeError) << "round " << round;
    EXPECT_TRUE(HotRuntime::LoadedAssemblies().empty());
  }
  EXPECT_NE(HotRuntime::LoadAssembly(ReadAssembly(), {})->GetType("HotFix.App"), nullptr);
}

TEST_F(HotRuntimeTest, VerifyKeyFromSettings) {
  auto [priv, pub] = runtime::GenerateSigningKey();
  engine::Settings::SetValue("gameCodeVerifyKey", engine::Base64Encode(pub));
  HotRuntime::ConfigureFromSettings();
  EXPECT_THROW(HotRuntime::LoadAssembly(ReadAssembly(), {}), runtime::RuntimeError);
  engine::Settings::SetValue("gameCodeVerifyKey", engine::Base64Encode(Bytes(16, 1)));
  EXPECT_THROW(HotRuntime::ConfigureFromSettings(), runtime::RuntimeError);
  engine::Settings::SetValue("gameCodeVerifyKey", "not base64!");
  EXPECT_THROW(HotRuntime::ConfigureFromSettings(), runtime::RuntimeError);
}

TEST(Base64Test, RoundTripsAndRejects) {
  for (size_t n = 0; n < 10; ++n) {
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(i * 37 + 200));
    EXPECT_EQ(engine::Base64Decode(engine::Base64Encode(b)), b);
  }
  EXPECT_EQ(engine::Base64Encode({'f', 'o', 'o', 'b'}), "Zm9vYg==");
  for (const char* bad : {"Zm9", "Zm9v!A==", "Z===", "Zg==Zg=="}) EXPECT_THROW(engine::Base64Decode(bad), std::invalid_argument);
}

}  // namespace
