// A stale body never poisons the bundle cache: the boot application as a separate process
// against the local endpoint, which serves version 2's catalog while its game bundle address
// still answers version 1's valid bundle (a stale edge), with no CRC in the catalog to catch it;
// then the endpoint is mended.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/TempDir.h"
#include "e2e_support.h"
#include "platform/content/ContentHash.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;

const std::string kGameBundlePath = "/Zentra21/Android/game2.bundle";

// The bundle options of one catalog entry.
nlohmann::json BundleEntry(const fs::path& catalog, const std::string& name) {
  const auto parsed = nlohmann::json::parse(ReadFile(catalog));
  for (const auto& l : parsed.at("locations"))
    if (l.value("primaryKey", "") == name && l.contains("bundle")) return l["bundle"];
  return nullptr;
}

class StaleBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(e2e::kContent / "src" / "v1")) << "sample content not built";
    // Both versions built without CRCs in their catalogs: only the hash describes the bytes.
    auto noCrc = [](const fs::path& src) {
      auto config = nlohmann::json::parse(ReadFile(src / "content.json"));
      config["options"]["crc"] = false;
      testing_support::WriteFile(src / "content.json", config.dump());
    };
    v1 = e2e::BuildContentVariant(work.path(), 1, "v1-nocrc", noCrc);
    v2 = e2e::BuildContentVariant(work.path(), 2, "v2-nocrc", noCrc);
    ASSERT_FALSE(v1.empty()) << ReadFile(work / "v1-nocrc-build.log");
    ASSERT_FALSE(v2.empty()) << ReadFile(work / "v2-nocrc-build.log");
    e2e::PublishFolder(work.path(), v1 / "remote");
    endpoint.Start(work / "served");
    settings = endpoint.ClientSettings();
  }
  void TearDown() override { endpoint.Stop(); }

  e2e::BootRun Start(const std::string& name, double maxSeconds = 40) {
    return e2e::RunBoot(work.path(), settings, name,
                        e2e::BootArgs{.maxSeconds = maxSeconds, .package = v1 / "package"});
  }
  // Every file of the encrypted bundle cache holds what its name (the bundle's content hash) says.
  void ExpectCacheWhole() {
    fs::path aa = work / "data" / "aa";
    if (!fs::exists(aa)) return;
    for (const auto& e : fs::directory_iterator(aa)) {
      if (!e.is_regular_file()) continue;
      EXPECT_EQ(content::ContentHashText(ReadFile(e.path())), e.path().filename().string())
          << "wrong bytes in " << e.path();
    }
  }

  testing_support::TempDir work{"bootlayer-e2e-stale"};
  fs::path v1, v2;
  e2e::LocalEndpoint endpoint;
  nlohmann::json settings;
};

TEST_F(StaleBodyTest, OlderBundleServedUnderTheNewAddressIsNotCachedAndTheMendedEndpointRunsVersionTwo) {
  const auto entry = BundleEntry(v2 / "remote" / "Android" / "catalog_Zentra21.json", "game2");
  ASSERT_TRUE(entry.is_object());
  ASSERT_EQ(entry.value("crc", -1), 0) << entry.dump();
  const std::string v2Hash = entry.value("hash", "");
  const fs::path cached = work / "data" / "aa" / v2Hash;

  e2e::BootRun first = Start("first");
  ASSERT_EQ(first.status, 0) << first.out;
  ASSERT_TRUE(first.Logged("[Game] HotFix.App.Main: game content version 1")) << first.out << first.log;

  // Version 2 is published, but its game bundle's address still answers version 1's bundle.
  e2e::PublishFolder(work.path(), v2 / "remote");
  fs::copy_file(v1 / "remote" / "Android" / "game.bundle", work / "served" / "Android" / "game2.bundle",
                fs::copy_options::overwrite_existing);
  e2e::BootRun stale = Start("stale", 12);
  EXPECT_NE(stale.status, 0) << stale.out;
  EXPECT_TRUE(stale.Logged("The bundle 'game2' downloaded from '")) << stale.log;
  EXPECT_TRUE(stale.Logged("' does not match its hash " + v2Hash)) << stale.log;
  EXPECT_FALSE(stale.Logged("[Game] HotFix.App.Main")) << stale.log;
  EXPECT_TRUE(stale.Printed("does not match its hash " + v2Hash)) << stale.out;
  const size_t requests = endpoint.faults->RequestCount(kGameBundlePath);
  EXPECT_GE(requests, 1u);
  EXPECT_FALSE(fs::exists(cached)) << "version 1's bytes kept under version 2's hash";
  ExpectCacheWhole();

  // The endpoint serves version 2's bundle: the next start asks for it and runs version 2.
  e2e::PublishFolder(work.path(), v2 / "remote");
  e2e::BootRun mended = Start("mended");
  EXPECT_EQ(mended.status, 0) << mended.out;
  EXPECT_TRUE(mended.Logged("[Game] HotFix.App.Main: game content version 2")) << mended.log;
  EXPECT_GT(endpoint.faults->RequestCount(kGameBundlePath), requests);
  ASSERT_TRUE(fs::exists(cached));
  EXPECT_EQ(ReadFile(cached), ReadFile(v2 / "remote" / "Android" / "game2.bundle"));
  ExpectCacheWhole();
}

}  // namespace
