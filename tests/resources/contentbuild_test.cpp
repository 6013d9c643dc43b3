// The content build's bundle and catalog commands, and their output loaded by the client.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bundle_test_support.h"
#include "common/LoopbackServer.h"
#include "platform/content/ContentHash.h"

using namespace bundle_tests;
using content::AsyncOperationStatus;
using content::ContentSystem;
namespace fs = std::filesystem;

namespace {

class ContentBuildTest : public BundleFixture {
 protected:
  void SetUp() override {
    BundleFixture::SetUp();
    testing_support::WriteFile(work.path() / "settings.json",
                               R"({"bundlePassword": "Pa55word", "bundleSalt": "AAECAwQFBgcICQoLDA0ODw=="})");
  }
  int Run(const std::string& args) {
    std::string cmd = std::string(BOOTLAYER_BINARY_DIR "/tools/contentbuild/contentbuild --settings '") +
                      (work.path() / "settings.json").string() + "' " + args + " 2>'" + (work.path() / "err.txt").string() + "'";
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::string Err() { return testing_support::ReadFile(work.path() / "err.txt"); }
  std::string P(const std::string& rel) {
    std::string quoted(1, '\'');
    quoted += (work.path() / rel).string();
    quoted += '\'';
    return quoted;
  }
  testing_support::TempDir work{"bootlayer-contentbuild"};
};

TEST_F(ContentBuildTest, BundleBuildEncryptDecrypt) {
  fs::create_directories(work.path() / "core");
  testing_support::WriteFile(work.path() / "core" / "GameDataFile", "game code bytes");
  testing_support::WriteFile(work.path() / "core" / "Other", "other");
  ASSERT_EQ(Run("bundle build " + P("core") + " " + P("core.bundle")), 0) << Err();
  std::string encryptedFile = testing_support::ReadFile(work.path() / "core.bundle");
  EXPECT_EQ(encryptedFile, Text(encrypted));  // the same bytes as the test's own build and encryption

  ASSERT_EQ(Run("bundle decrypt " + P("core.bundle") + " " + P("plain.bin")), 0) << Err();
  EXPECT_EQ(testing_support::ReadFile(work.path() / "plain.bin"), Text(plain));
  ASSERT_EQ(Run("bundle encrypt " + P("plain.bin") + " " + P("again.bundle")), 0) << Err();
  EXPECT_EQ(testing_support::ReadFile(work.path() / "again.bundle"), encryptedFile);

  EXPECT_EQ(Run("bundle squash " + P("a") + " " + P("b")), 2);
  EXPECT_NE(Err().find("unknown bundle action 'squash'"), std::string::npos) << Err();
  EXPECT_EQ(Run("bundle build " + P("missing") + " " + P("x")), 1);
  EXPECT_NE(Err().find("is not a folder"), std::string::npos) << Err();
}

TEST_F(ContentBuildTest, VersionFiles) {
  ASSERT_EQ(Run("builtin-list " + P("names.json") + " core ui"), 0) << Err();
  EXPECT_EQ(testing_support::ReadFile(work.path() / "names.json"), R"(["core","ui"])");
  EXPECT_EQ(Run("builtin-list " + P("bad.json") + " ../core"), 1);
  EXPECT_FALSE(fs::exists(work.path() / "bad.json"));
  ASSERT_EQ(Run("res-version " + P("res_version.txt") + " 42"), 0) << Err();
  EXPECT_EQ(testing_support::ReadFile(work.path() / "res_version.txt"), "42\n");
  EXPECT_EQ(Run("res-version " + P("res_version.txt") + " 1.5"), 2);
  EXPECT_EQ(testing_support::ReadFile(work.path() / "res_version.txt"), "42\n");
}

TEST_F(ContentBuildTest, CatalogBuildOutputLoadsInTheClient) {
  fs::path src = work.path() / "src";
  fs::create_directories(src / "bundles" / "core");
  fs::create_directories(src / "bundles" / "extra");
  testing_support::WriteFile(src / "bundles" / "core" / "GameDataFile", "game code bytes");
  testing_support::WriteFile(src / "bundles" / "extra" / "AOTDataFile0", "metadata image");
  testing_support::WriteFile(src / "content.json",
                             R"({"builtin": ["core"], "labels": {"core": ["BaseResLabel"]}, "resVersion": 7,
                                 "options": {"retryCount": 2, "timeout": 10}})");
  ASSERT_EQ(Run("catalog build " + P("src") + " " + P("out") + " Zentra22"), 0) << Err();
  fs::path out = work.path() / "out";
  for (const char* f : {"remote/Android/core.bundle", "remote/Android/extra.bundle", "remote/Android/catalog_Zentra22.json",
                        "remote/Android/catalog_Zentra22.hash", "remote/Android/res_version.txt",
                        "package/Resources/catalog_Zentra22_json.txt", "package/Resources/catalog_Zentra22_hash.txt",
                        "package/Resources/OverridePlayerVersion.txt", "package/aa/settings.json",
                        "package/aa/BuiltinBundles/core", "package/aa/BuiltinBundles/AssetBundleNames.json"})
    EXPECT_TRUE(fs::exists(out / f)) << f;
  EXPECT_EQ(testing_support::ReadFile(out / "package/aa/BuiltinBundles/AssetBundleNames.json"), R"(["core"])");
  EXPECT_EQ(testing_support::ReadFile(out / "remote/Android/res_version.txt"), "7\n");
  EXPECT_EQ(testing_support::ReadFile(out / "package/Resources/OverridePlayerVersion.txt"), "Zentra22");
  EXPECT_EQ(testing_support::ReadFile(out / "remote/Android/catalog_Zentra22.hash"),
            content::ContentHashText(testing_support::ReadFile(out / "remote/Android/catalog_Zentra22.json")));

  // Serve the remote folder, install the package, start the content system and load by address.
  testing_support::LoopbackServer server;
  for (const auto& e : fs::directory_iterator(out / "remote" / "Android"))
    server.Serve("/Zentra21/Android/" + e.path().filename().string(), testing_support::ReadFile(e.path()));
  server.Start();
  fs::copy(out / "package", packageDir->path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  ContentSystem::RegisterStaticText("ResourceInfo.BaseUrl", [&] { return server.Url("/Zentra21"); });
  auto init = ContentSystem::InitializeAsync();
  ASSERT_TRUE(init.WaitForCompletion()) << init.ErrorMessage();
  ContentSystem::Release(init);

  auto game = ContentSystem::LoadAssetAsync("GameDataFile");
  auto aot = ContentSystem::LoadAssetAsync("AOTDataFile0");
  ASSERT_TRUE(StepUntilNet([&] { return game.IsDone() && aot.IsDone(); }));
  ASSERT_EQ(game.Status(), AsyncOperationStatus::Succeeded) << game.ErrorMessage();
  EXPECT_EQ(game.Result()->text, "game code bytes");
  EXPECT_EQ(aot.Result()->text, "metadata image");
  ContentSystem::Release(game);
  ContentSystem::Release(aot);

  auto check = ContentSystem::CheckForCatalogUpdates(false);
  ASSERT_TRUE(StepUntilNet([&] { return check.IsDone(); }));
  EXPECT_TRUE(check.Result() && check.Result()->empty()) << check.ErrorMessage();  // the shipped hash is the remote one
  ContentSystem::Release(check);
}

}  // namespace
