// The settings file: what a bad file reports, and that a failed load keeps the settings.
#include "platform/engine/Settings.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "common/TempDir.h"

using engine::Settings;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { Settings::Clear(); }
  void TearDown() override { Settings::Clear(); }
  TempDir dir{"bootlayer-settings"};
};

TEST_F(SettingsTest, BadFilesAreRefusedWithTheirCauseAndKeepTheSettings) {
  const std::string good = (dir / "good.json").string();
  WriteFile(good, R"({"titleId": "T1", "internetReachable": true, "nested": {"a": [1]}})");
  Settings::Load(good);
  EXPECT_EQ(Settings::Get("titleId"), "T1");
  EXPECT_TRUE(Settings::GetBool("internetReachable", false));
  EXPECT_EQ(Settings::Get("nested"), R"({"a":[1]})");

  std::string deep(100000, '[');
  deep = "{\"a\": " + deep + std::string(100000, ']') + "}";
  WriteFile(dir / "deep.json", deep);
  WriteFile(dir / "broken.json", "{\"titleId\": ");
  WriteFile(dir / "list.json", "[1, 2]");
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {(dir / "deep.json").string(),
       "settings file '" + (dir / "deep.json").string() + "': nested deeper than 128 levels"},
      {dir.str(), "cannot open settings file '" + dir.str() + "': it is a folder, not a file"},
      {(dir / "none.json").string(),
       "cannot open settings file '" + (dir / "none.json").string() + "': No such file or directory"},
      {(dir / "list.json").string(), "settings file '" + (dir / "list.json").string() + "' is not a JSON object"},
  };
  for (const auto& c : cases) {
    try {
      Settings::Load(c.path);
      ADD_FAILURE() << "loaded " << c.path;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  try {
    Settings::Load((dir / "broken.json").string());
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(
        std::string(e.what()).rfind("settings file '" + (dir / "broken.json").string() + "': not valid JSON (", 0), 0u)
        << e.what();
  }
  EXPECT_EQ(Settings::Get("titleId"), "T1");
}

}  // namespace
