// The start-up's catalog step with a preference store that another process holds locked: the
// stored versions are unknown, so the step is not taken for a first install.
#include <sqlite3.h>

#include <string>

#include <gtest/gtest.h>

#include "resource_system_fixture.h"

using namespace resource_test;
using engine::PlayerPrefs;

namespace {

class ResourceSystemLockedStoreTest : public ResourceSystemFixture {};

TEST_F(ResourceSystemLockedStoreTest, UnreadableStoreIsNotAFirstInstall) {
  ShipCatalog("shipped catalog", "shipped hash");
  // What an earlier start of this version left: an applied catalog update whose download may
  // not have finished, and content version 5.
  PlayerPrefs::SetString("Project_Catalog_AppVersion", appVersion);
  PlayerPrefs::SetString("AAS_LastAppVersion", appVersion);
  PlayerPrefs::SetInt("Project_Catalog_ResVersion", 5);
  PlayerPrefs::SetInt("Project_Catalog_State", 2);
  PlayerPrefs::Save();
  WriteFile(F(), "updated catalog");
  WriteFile(H(), "updated hash");

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(PlayerPrefs::StorePath().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  PlayerPrefs::Reload();
  logs->Clear();
  EXPECT_FALSE(ResourceSystemTestAccess::TryDeCompress(System()));
  EXPECT_EQ(AasLines(), (std::vector<std::string>{"[AAS] 偏好设置无法读取，跳过解压，不按首次安装处理"}));
  EXPECT_EQ(ReadFile(F()), "updated catalog");
  EXPECT_EQ(ReadFile(H()), "updated hash");
  PlayerPrefs::Save();
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);

  // Nothing the step could not read was overwritten once the lock is gone.
  PlayerPrefs::Save();
  PlayerPrefs::Reload();
  EXPECT_EQ(PlayerPrefs::GetString("AAS_LastAppVersion"), appVersion);
  EXPECT_EQ(PlayerPrefs::GetInt("Project_Catalog_ResVersion", -1), 5);
  EXPECT_EQ(PlayerPrefs::GetInt("Project_Catalog_State", -1), 2);
}

}  // namespace
