// Built-in text assets: the extensions tried in order, the bytes as stored, and names that are
// refused or not files.
#include "platform/engine/Resources.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/EngineFixture.h"

namespace {

class ResourcesTest : public testing_support::EngineFixture {
 protected:
  std::filesystem::path Folder() const { return *packageDir / "Resources"; }
};

TEST_F(ResourcesTest, LoadsTheFirstFileOfTheNameAndItsExtensions) {
  const std::string bytes("line one\r\n\0binary\xff", 19);
  testing_support::WriteFile(Folder() / "catalog.json", bytes);
  testing_support::WriteFile(Folder() / "catalog.bytes", "later in the order");
  testing_support::WriteFile(Folder() / "sub" / "list.txt", "in a folder");
  auto asset = engine::Resources::LoadText("catalog");
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->name, "catalog");
  EXPECT_EQ(asset->text, bytes);
  auto nested = engine::Resources::LoadText("sub/list");
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->name, "list");
  EXPECT_EQ(nested->text, "in a folder");
}

TEST_F(ResourcesTest, AFolderOfTheNameIsPassedOverAndMissingOrRefusedNamesGiveNull) {
  std::filesystem::create_directories(Folder() / "hash");
  testing_support::WriteFile(Folder() / "hash.txt", "abc");
  auto asset = engine::Resources::LoadText("hash");
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->text, "abc");
  std::filesystem::create_directories(Folder() / "only-a-folder");
  EXPECT_EQ(engine::Resources::LoadText("only-a-folder"), nullptr);
  EXPECT_EQ(engine::Resources::LoadText("absent"), nullptr);
  for (const char* refused : {"", "../hash", "/etc/hostname"})
    EXPECT_EQ(engine::Resources::LoadText(refused), nullptr) << refused;
}

}  // namespace
