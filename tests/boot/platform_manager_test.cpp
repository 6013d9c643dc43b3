// PlatformManager: the store table, the storeName/nowLink override and the target setting.
#include "boot/PlatformManager.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "boot/IOSToolsManager.h"
#include "common/EngineFixture.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Settings.h"

using namespace Corvana::Framework::Core::Platform;
using engine::GameObject;

namespace {

class PlatformManagerTest : public testing_support::EngineFixture {
 protected:
  void SetUp() override {
    ::unsetenv("BOOTLAYER_TARGET_PLATFORM");
    engine::Settings::Clear();
    EngineFixture::SetUp();
  }
  void TearDown() override {
    PlatformManager::nowPlatform.reset();
    PlatformManager::storeName.reset();
    PlatformManager::nowLink.reset();
    engine::Settings::Clear();
    EngineFixture::TearDown();
  }
  // A manager placed in the scene with this target.
  PlatformManager* Placed(PlatformType target) {
    auto* pm = GameObject::Create("Platform")->AddComponent<PlatformManager>();
    pm->TargetPlatform = target;
    return pm;
  }
};

TEST_F(PlatformManagerTest, StoreTable) {
  struct Row {
    int target;
    const char* name;
    const char* content;
    const char* link;
  };
  const Row rows[] = {
      {0, "App Store", "iOS", "https://apps.apple.com/app/idxxx"},
      {1, "Google Play", "Android", "https://play.google.com/store/apps/details?id=com.tessaro.brightmere"},
      {2, "Amazon App Store", "Amazon", "https://www.amazon.com/gp/product/xxx"},
      {7, "", "Android", ""},
      {-1, "", "Android", ""},
  };
  PlatformManager* pm = PlatformManager::Instance();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.target);
    pm->TargetPlatform = static_cast<PlatformType>(r.target);
    EXPECT_EQ(static_cast<int>(pm->GetTargetPlatform()), r.target);
    EXPECT_EQ(pm->GetPlatformName(), r.name);
    EXPECT_EQ(pm->GetContentPlatformName(), r.content);
    EXPECT_EQ(pm->GetPlatformStoreLink(), std::optional<std::string>(r.link));
  }
}

TEST_F(PlatformManagerTest, CreatedAtRunTimeReportsTheAppStore) {
  PlatformManager* pm = PlatformManager::Instance();
  EXPECT_EQ(pm->gameObject()->hideFlags, engine::HideFlags::HideAndDontSave);
  EXPECT_EQ(pm->GetTargetPlatform(), PlatformType::AppStore);
  EXPECT_EQ(pm->GetPlatformName(), "App Store");
  EXPECT_EQ(pm->GetContentPlatformName(), "iOS");
  EXPECT_EQ(pm->GetPlatformStoreLink(), "https://apps.apple.com/app/idxxx");
  PlatformManager::LoadDefinitions();
  EXPECT_FALSE(PlatformManager::nowPlatform.has_value());
}

TEST_F(PlatformManagerTest, PlacedInTheSceneIsFoundWithItsTarget) {
  PlatformManager* placed = Placed(PlatformType::GooglePlay);
  EXPECT_EQ(PlatformManager::Instance(), placed);
  EXPECT_EQ(PlatformManager::Instance()->GetPlatformName(), "Google Play");
}

TEST_F(PlatformManagerTest, OverrideRules) {
  struct Case {
    std::optional<std::string> storeName, nowLink;
    std::string name;
    std::optional<std::string> link;
  };
  const std::string table = "https://play.google.com/store/apps/details?id=com.tessaro.brightmere";
  const Case cases[] = {
      {std::nullopt, "https://x.test/app", "Google Play", table},  // absent: table
      {"", "https://x.test/app", "Google Play", table},            // empty: table
      {"Android", "https://x.test/app", "Google Play", table},     // exactly "Android": table
      {"android", "https://x.test/app", "android", "https://x.test/app"},
      {"Huawei AppGallery", std::nullopt, "Huawei AppGallery", std::nullopt},
      {"Huawei AppGallery", "https://appgallery.huawei.com/app/C1", "Huawei AppGallery",
       "https://appgallery.huawei.com/app/C1"},
  };
  PlatformManager* pm = Placed(PlatformType::GooglePlay);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storeName.value_or("<absent>"));
    PlatformManager::storeName = c.storeName;
    PlatformManager::nowLink = c.nowLink;
    EXPECT_EQ(pm->GetPlatformName(), c.name);
    EXPECT_EQ(pm->GetPlatformStoreLink(), c.link);
    EXPECT_EQ(pm->GetContentPlatformName(), "Android");  // never overridden
    EXPECT_EQ(pm->GetTargetPlatform(), PlatformType::GooglePlay);
  }
}

TEST_F(PlatformManagerTest, TargetComesFromTheSetting) {
  struct Case {
    nlohmann::json value;
    PlatformType expected;
    bool error;
  };
  const Case cases[] = {
      {"GooglePlay", PlatformType::GooglePlay, false},
      {"Amazon", PlatformType::Amazon, false},
      {"2", PlatformType::Amazon, false},
      {1, PlatformType::GooglePlay, false},
      {"AppStore", PlatformType::AppStore, false},
      {"googleplay", PlatformType::AppStore, true},
      {"Nokia", PlatformType::AppStore, true},
      {7, PlatformType::AppStore, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    logs->Clear();
    engine::Settings::Set({{"targetPlatform", c.value}});
    auto* pm = GameObject::Create("pm")->AddComponent<PlatformManager>();
    EXPECT_EQ(pm->TargetPlatform, c.expected);
    EXPECT_EQ(logs->Contains(engine::LogType::Error, "setting 'targetPlatform' is '"), c.error);
  }
  ::setenv("BOOTLAYER_TARGET_PLATFORM", "Amazon", 1);
  engine::Settings::Set({{"targetPlatform", "GooglePlay"}});
  EXPECT_EQ(GameObject::Create("pm")->AddComponent<PlatformManager>()->TargetPlatform, PlatformType::Amazon);
  ::unsetenv("BOOTLAYER_TARGET_PLATFORM");
}

TEST_F(PlatformManagerTest, NamesOfPlatformTypes) {
  EXPECT_EQ(NameOf(PlatformType::AppStore), "AppStore");
  EXPECT_EQ(NameOf(PlatformType::GooglePlay), "GooglePlay");
  EXPECT_EQ(NameOf(PlatformType::Amazon), "Amazon");
  EXPECT_EQ(NameOf(static_cast<PlatformType>(7)), "7");
  EXPECT_EQ(ParsePlatformType("GooglePlay"), PlatformType::GooglePlay);
  EXPECT_EQ(ParsePlatformType("0"), PlatformType::AppStore);
  EXPECT_EQ(ParsePlatformType("3"), std::nullopt);
  EXPECT_EQ(ParsePlatformType(""), std::nullopt);
}

TEST_F(PlatformManagerTest, IOSToolsManagerIsASingletonOfItsOwn) {
  IOSToolsManager* tools = IOSToolsManager::Instance();
  EXPECT_EQ(IOSToolsManager::Instance(), tools);
  EXPECT_NE(tools->gameObject(), PlatformManager::Instance()->gameObject());
  EXPECT_TRUE(tools->gameObject()->dontDestroyOnLoad);
}

}  // namespace
