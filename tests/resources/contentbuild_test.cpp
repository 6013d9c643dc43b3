// The content build's bundle and catalog commands, and their output loaded by the client.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bundle_test_support.h"
#include "common/LoopbackServer.h"
#include "platform/content/ContentHash.h"
#include "platform/engine/DurableFile.h"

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
                      (work.path() / "settings.json").string() + "' " + args + " 2>'" +
                      (work.path() / "err.txt").string() + "'";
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
  // A source folder with two bundles and build options.
  fs::path Source(const std::string& name) {
    fs::path src = work.path() / name;
    fs::create_directories(src / "bundles" / "core");
    fs::create_directories(src / "bundles" / "extra");
    testing_support::WriteFile(src / "bundles" / "core" / "GameDataFile", "game code bytes");
    testing_support::WriteFile(src / "bundles" / "extra" / "AOTDataFile0", "metadata image");
    testing_support::WriteFile(src / "content.json", R"({"builtin": ["core"], "resVersion": 7})");
    return src;
  }
  // Every entry below dir with the content of its files (a folder as "<folder>").
  static std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      out[fs::relative(e.path(), dir).string()] =
          e.is_regular_file() ? testing_support::ReadFile(e.path()) : "<folder>";
    return out;
  }
  // The entries added, removed or changed from one snapshot to the other.
  static std::vector<std::string> Changed(const std::map<std::string, std::string>& a,
                                          const std::map<std::string, std::string>& b) {
    std::vector<std::string> out;
    for (const auto& [name, content] : a)
      if (!b.count(name) || b.at(name) != content) out.push_back(name);
    for (const auto& [name, content] : b)
      if (!a.count(name)) out.push_back(name);
    return out;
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
  for (const char* f :
       {"remote/Android/core.bundle", "remote/Android/extra.bundle", "remote/Android/catalog_Zentra22.json",
        "remote/Android/catalog_Zentra22.hash", "remote/Android/res_version.txt",
        "package/Resources/catalog_Zentra22_json.txt", "package/Resources/catalog_Zentra22_hash.txt",
        "package/Resources/OverridePlayerVersion.txt", "package/aa/settings.json", "package/aa/BuiltinBundles/core",
        "package/aa/BuiltinBundles/AssetBundleNames.json"})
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

// A build that fails, whatever the input fault, leaves the previous output exactly as it was
// (no replaced bundle, no temporary file) and creates no output folder that did not exist.
TEST_F(ContentBuildTest, FailedCatalogBuildLeavesTheOutputUntouched) {
  Source("good");
  ASSERT_EQ(Run("catalog build " + P("good") + " " + P("out") + " Zentra22"), 0) << Err();
  const auto before = Snapshot(work.path() / "out");
  ASSERT_TRUE(before.count("remote/Android/core.bundle"));

  std::string deepLabels = "{\"labels\": {\"core\": " + std::string(100000, '[') + std::string(100000, ']') + "}}";
  struct Case {
    const char* name;
    std::function<void(const fs::path& src)> fault;
    std::string message;
  } cases[] = {
      {"a later bundle folder holds a sub-folder",
       [](const fs::path& src) { fs::create_directories(src / "bundles" / "extra" / "sub"); }, "holds a sub-folder"},
      {"resVersion is a text",
       [](const fs::path& src) { testing_support::WriteFile(src / "content.json", R"({"resVersion": "2"})"); },
       "content.json: 'resVersion' is not a whole number"},
      {"resVersion past 32 bits",
       [](const fs::path& src) { testing_support::WriteFile(src / "content.json", R"({"resVersion": 4294967296})"); },
       "content.json: 'resVersion' is not a 32-bit whole number"},
      {"content.json nested too deep",
       [&](const fs::path& src) { testing_support::WriteFile(src / "content.json", deepLabels); },
       "content.json: nested deeper than 128 levels"},
      {"content.json is a folder",
       [](const fs::path& src) {
         fs::remove(src / "content.json");
         fs::create_directories(src / "content.json");
       },
       "content.json': it is a folder, not a file"},
      {"a FIFO among the assets",
       [](const fs::path& src) { ASSERT_EQ(::mkfifo((src / "bundles" / "extra" / "pipe").c_str(), 0600), 0); },
       "bundle folder '" + (work.path() / "bad" / "bundles" / "extra").string() +
           "' holds 'pipe', which is not a regular file"},
      {"a dangling link among the assets",
       [](const fs::path& src) { fs::create_symlink(src / "nowhere", src / "bundles" / "extra" / "gone"); },
       "holds 'gone', which is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work.path() / "bad");
    fs::path src = Source("bad");
    testing_support::WriteFile(src / "bundles" / "core" / "GameDataFile", "changed game code");
    c.fault(src);
    EXPECT_EQ(Run("catalog build " + P("bad") + " " + P("out") + " Zentra22"), 1);
    EXPECT_NE(Err().find(c.message), std::string::npos) << Err();
    EXPECT_EQ(Changed(before, Snapshot(work.path() / "out")), std::vector<std::string>{});
    EXPECT_EQ(Run("catalog build " + P("bad") + " " + P("fresh/out") + " Zentra22"), 1);
    EXPECT_FALSE(fs::exists(work.path() / "fresh"));
  }

  // The bundle command refuses the same entries.
  EXPECT_EQ(Run("bundle build " + P("bad/bundles/extra") + " " + P("extra.bundle")), 1);
  EXPECT_NE(Err().find("holds 'gone', which is not a regular file"), std::string::npos) << Err();
  EXPECT_FALSE(fs::exists(work.path() / "extra.bundle"));

  // A good build over the old output replaces it, and leaves no temporary file, not even one of
  // a run that was killed before its commit (pid 999999999 is not running).
  testing_support::WriteFile(
      engine::TemporaryPathFor(work.path() / "out" / "remote" / "Android" / "core.bundle", 999999999), "killed");
  fs::remove_all(work.path() / "bad");
  testing_support::WriteFile(Source("bad") / "bundles" / "core" / "GameDataFile", "changed game code");
  ASSERT_EQ(Run("catalog build " + P("bad") + " " + P("out") + " Zentra22"), 0) << Err();
  const auto after = Snapshot(work.path() / "out");
  EXPECT_NE(after.at("remote/Android/core.bundle"), before.at("remote/Android/core.bundle"));
  EXPECT_EQ(after.size(), before.size());
  for (const auto& [name, content] : after) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// A built-in bundle named like the built-in list written beside it (in any letter case) would be
// overwritten by that list: the build and the list command refuse the name and write nothing.
TEST_F(ContentBuildTest, BuiltinBundleNamedLikeTheBuiltinListIsRefused) {
  Source("good");
  ASSERT_EQ(Run("catalog build " + P("good") + " " + P("out") + " Zentra22"), 0) << Err();
  const auto before = Snapshot(work.path() / "out");

  for (const std::string name : {"AssetBundleNames.json", "assetbundlenames.JSON"}) {
    SCOPED_TRACE(name);
    fs::remove_all(work.path() / "bad");
    fs::path src = Source("bad");
    fs::create_directories(src / "bundles" / name);
    testing_support::WriteFile(src / "bundles" / name / "Other", "other");
    testing_support::WriteFile(src / "content.json", R"({"builtin": ["core", ")" + name + R"("]})");
    EXPECT_EQ(Run("catalog build " + P("bad") + " " + P("out") + " Zentra22"), 1);
    EXPECT_NE(
        Err().find(
            "content.json: built-in bundle '" + name +
            "' cannot be used: the built-in bundle list AssetBundleNames.json is written beside the built-in bundles"),
        std::string::npos)
        << Err();
    EXPECT_EQ(Changed(before, Snapshot(work.path() / "out")), std::vector<std::string>{});
    EXPECT_EQ(Run("catalog build " + P("bad") + " " + P("fresh/out") + " Zentra22"), 1);
    EXPECT_FALSE(fs::exists(work.path() / "fresh"));

    EXPECT_EQ(Run("builtin-list " + P("names.json") + " core '" + name + "'"), 1);
    EXPECT_NE(Err().find("built-in bundle key '" + name + "' cannot be used"), std::string::npos) << Err();
    EXPECT_FALSE(fs::exists(work.path() / "names.json"));
  }

  // Only a built-in bundle lands beside the list: a remote one of that name is built.
  fs::remove_all(work.path() / "bad");
  fs::path src = Source("bad");
  fs::create_directories(src / "bundles" / "AssetBundleNames.json");
  testing_support::WriteFile(src / "bundles" / "AssetBundleNames.json" / "Other", "other");
  ASSERT_EQ(Run("catalog build " + P("bad") + " " + P("remote-only") + " Zentra22"), 0) << Err();
  EXPECT_TRUE(fs::exists(work.path() / "remote-only" / "remote" / "Android" / "AssetBundleNames.json.bundle"));
  EXPECT_EQ(testing_support::ReadFile(work.path() / "remote-only" / "package" / "aa" / "BuiltinBundles" /
                                      "AssetBundleNames.json"),
            R"(["core"])");
}

// A bundle whose name only looks like a temporary file of an ended process is a bundle like any
// other: the clean-up of a killed run's leftovers at the next build never takes it.
TEST_F(ContentBuildTest, ABundleNamedLikeAnOldTemporaryFileSurvivesTheNextBuild) {
  fs::path src = Source("good");
  fs::rename(src / "bundles" / "core", src / "bundles" / "core.tmp999999999");
  testing_support::WriteFile(src / "content.json", R"({"builtin": ["core.tmp999999999"], "resVersion": 7})");
  const fs::path builtin = work.path() / "out" / "package" / "aa" / "BuiltinBundles" / "core.tmp999999999";
  const fs::path remote = work.path() / "out" / "remote" / "Android" / "extra.bundle";
  for (int build = 0; build < 2; ++build) {
    SCOPED_TRACE(build);
    ASSERT_EQ(Run("catalog build " + P("good") + " " + P("out") + " Zentra22"), 0) << Err();
    EXPECT_TRUE(fs::is_regular_file(builtin));
    EXPECT_TRUE(fs::is_regular_file(remote));
  }
  EXPECT_EQ(
      testing_support::ReadFile(work.path() / "out" / "package" / "aa" / "BuiltinBundles" / "AssetBundleNames.json"),
      R"(["core.tmp999999999"])");
}

// Sources whose values the client would refuse in the catalog are refused by the build, naming
// the file, the key and the value; the previous output stays byte for byte.
TEST_F(ContentBuildTest, SourceValuesTheClientRefusesFailTheBuild) {
  Source("good");
  ASSERT_EQ(Run("catalog build " + P("good") + " " + P("out") + " Zentra22"), 0) << Err();
  const auto before = Snapshot(work.path() / "out");
  const std::string config = (work.path() / "bad" / "content.json").string();
  struct Case {
    std::string content;  // content.json
    std::string message;
    std::function<void(const fs::path& src)> more = nullptr;
  };
  const Case cases[] = {
      {R"({"options": {"timeout": "abc"}})", config + ": 'options.timeout' = \"abc\" is not a whole number"},
      {R"({"options": {"timeout": 1.5}})", config + ": 'options.timeout' = 1.5 is not a whole number"},
      {R"({"options": {"timeout": 1000001}})", config + ": 'options.timeout' = 1000001 is out of range"},
      {R"({"options": {"redirectLimit": -5}})", config + ": 'options.redirectLimit' = -5 is out of range"},
      {R"({"options": {"retryCount": true}})", config + ": 'options.retryCount' = true is not a whole number"},
      {R"({"options": {"assetLoadMode": null}})", config + ": 'options.assetLoadMode' = null is not a whole number"},
      {R"({"options": {"useWebRequestForLocalBundles": "yes"}})",
       config + ": 'options.useWebRequestForLocalBundles' = \"yes\" is not true or false"},
      {R"({"options": {"clearOtherCachedVersions": 1}})",
       config + ": 'options.clearOtherCachedVersions' = 1 is not true or false"},
      {R"({"options": {"crc": "no"}})", config + ": 'options.crc' = \"no\" is not true or false"},
      {R"({"options": [1]})", config + ": 'options' = [1] is not an object"},
      {R"({"labels": {"core": "BaseResLabel"}})", config + ": 'labels.core' = \"BaseResLabel\" is not a list"},
      {R"({"labels": {"core": ["BaseResLabel", 5]}})",
       config + ": 'labels.core' = [\"BaseResLabel\",5] holds something other than a text"},
      {R"({"labels": ["BaseResLabel"]})", config + ": 'labels' = [\"BaseResLabel\"] is not an object"},
      {R"({"builtin": "core"})", config + ": 'builtin' = \"core\" is not a list"},
      {R"({"builtin": ["core", 1]})", config + ": 'builtin' = [\"core\",1] holds something other than a text"},
      {R"({"platform": 5})", config + ": 'platform' = 5 is not a text"},
      {R"({"remoteRoot": ["x"]})", config + ": 'remoteRoot' = [\"x\"] is not a text"},
      {"{}", "the address 'core' of an asset of bundle 'extra' is also the name of a bundle",
       [](const fs::path& src) { testing_support::WriteFile(src / "bundles" / "extra" / "core", "clash"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    fs::remove_all(work.path() / "bad");
    fs::path src = Source("bad");
    testing_support::WriteFile(src / "content.json", c.content);
    if (c.more) c.more(src);
    EXPECT_EQ(Run("catalog build " + P("bad") + " " + P("out") + " Zentra22"), 1);
    EXPECT_NE(Err().find(c.message), std::string::npos) << Err();
    EXPECT_EQ(Changed(before, Snapshot(work.path() / "out")), std::vector<std::string>{});
  }
}

// The finished catalog passes through the client's reader before anything is written: one past
// the client's size limit is refused.
TEST_F(ContentBuildTest, CatalogPastTheClientsLimitFailsTheBuild) {
  Source("good");
  ASSERT_EQ(Run("catalog build " + P("good") + " " + P("out") + " Zentra22"), 0) << Err();
  const auto before = Snapshot(work.path() / "out");
  // One label list long enough to carry the catalog past the limit.
  std::string labels = "[";
  for (size_t i = 0; labels.size() < ContentSystem::kMaxCatalogBytes / 2; ++i)
    labels += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  labels += "]";
  testing_support::WriteFile(work.path() / "good" / "content.json", "{\"labels\": {\"core\": " + labels + "}}");
  EXPECT_EQ(Run("catalog build " + P("good") + " " + P("out") + " Zentra22"), 1);
  EXPECT_NE(Err().find(fmt::format("the client would refuse the catalog: catalog 'catalog_Zentra22.json': ")),
            std::string::npos)
      << Err();
  EXPECT_NE(Err().find(fmt::format("bytes, larger than the limit of {} bytes", ContentSystem::kMaxCatalogBytes)),
            std::string::npos)
      << Err().substr(0, 300);
  EXPECT_EQ(Changed(before, Snapshot(work.path() / "out")), std::vector<std::string>{});
}

}  // namespace
