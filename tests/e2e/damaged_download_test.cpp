// A damaged download never poisons the bundle cache: the boot application as a separate
// process against the local endpoint, which serves version 2 with one bit flipped in the game's
// bundle and then the right file again.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/TempDir.h"
#include "e2e_support.h"
#include "platform/content/ContentHash.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;

const std::string kGameBundlePath = "/Zentra21/Android/game2.bundle";

class DamagedDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(e2e::kContent / "v1" / "remote")) << "sample content not built";
    Publish("v1");
    endpoint.Start(work / "served");
    settings = endpoint.ClientSettings();
  }
  void TearDown() override { endpoint.Stop(); }

  void Publish(const char* version) { e2e::PublishFolder(work.path(), e2e::kContent / version / "remote"); }
  e2e::BootRun Start(const std::string& name, double maxSeconds = 40) {
    return e2e::RunBoot(work.path(), settings, name, maxSeconds);
  }
  // Every file of the encrypted bundle cache holds what its name (the bundle's content hash) says.
  void ExpectCacheWhole() {
    fs::path aa = work / "data" / "aa";
    if (!fs::exists(aa)) return;
    for (const auto& e : fs::directory_iterator(aa)) {
      if (!e.is_regular_file()) continue;
      EXPECT_EQ(content::ContentHashText(ReadFile(e.path())), e.path().filename().string()) << "damaged " << e.path();
    }
  }

  testing_support::TempDir work{"bootlayer-e2e-damaged"};
  e2e::LocalEndpoint endpoint;
  nlohmann::json settings;
};

TEST_F(DamagedDownloadTest, DamagedBundleServedThenMendedNextStartRunsVersionTwo) {
  e2e::BootRun first = Start("first");
  ASSERT_TRUE(first.Logged("[Game] HotFix.App.Main: game content version 1")) << first.out << first.log;

  // Version 2 with one bit flipped in the game's bundle: refused by its checks, not kept.
  Publish("v2");
  {
    fs::path bundle = work / "served" / "Android" / "game2.bundle";
    std::string bytes = ReadFile(bundle);
    bytes[bytes.size() / 2] ^= 0x10;
    std::ofstream(bundle, std::ios::binary | std::ios::trunc) << bytes;
  }
  e2e::BootRun damaged = Start("damaged", 12);
  EXPECT_TRUE(damaged.Logged("The bundle 'game2' downloaded from '")) << damaged.log;
  EXPECT_TRUE(damaged.Logged("' does not match its hash ")) << damaged.log;
  EXPECT_FALSE(damaged.Logged("[Game] HotFix.App.Main: game content version 2")) << damaged.log;
  const size_t requests = endpoint.faults->RequestCount(kGameBundlePath);
  EXPECT_GE(requests, 1u);
  ExpectCacheWhole();

  // The endpoint serves the right file again: the next start asks for it and runs version 2.
  Publish("v2");
  e2e::BootRun mended = Start("mended");
  EXPECT_EQ(mended.status, 0) << mended.out;
  EXPECT_TRUE(mended.Logged("[Game] HotFix.App.Main: game content version 2")) << mended.log;
  EXPECT_GT(endpoint.faults->RequestCount(kGameBundlePath), requests);
  ExpectCacheWhole();
}

}  // namespace
