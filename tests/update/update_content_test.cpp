// The prompt's template loaded from the content system: an encrypted bundle holding the sample
// template at its content address, named by a catalog.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/TempDir.h"
#include "platform/content/ContentSystem.h"
#include "platform/engine/AssetBundle.h"
#include "platform/engine/Settings.h"
#include "platform/engine/Stream.h"
#include "resources/SeekableAesStream.h"
#include "update/UpdateFixture.h"

namespace update_test {
namespace {

using nlohmann::json;

class UpdateContentTest : public UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    update::SetTemplateLoader({});  // the content system's loader
    engine::Settings::Set({{"bundlePassword", "Pa55word"}, {"bundleSalt", "AAECAwQFBgcICQoLDA0ODw=="}});
  }
  void TearDown() override {
    content::ContentSystem::Shutdown();
    UpdateFixture::TearDown();
    engine::Settings::Clear();
  }

  // Loads a catalog whose bundle "ui" holds `text` at `address`.
  void LoadContent(const std::string& address, const std::string& text) {
    std::vector<uint8_t> plain =
        engine::AssetBundle::Build("ui", {{address, std::vector<uint8_t>(text.begin(), text.end())}});
    auto out = std::make_shared<engine::MemoryStream>();
    SeekableAesStream aes(out);
    aes.Write(plain.data(), plain.size());
    std::vector<uint8_t> encrypted = out->ToArray();
    auto bundlePath = dataDir->path() / "ui.bundle";
    testing_support::WriteFile(bundlePath, std::string(encrypted.begin(), encrypted.end()));

    json catalog = {{"formatVersion", 1},
                    {"locatorId", "MainContentCatalog"},
                    {"providers", {"AesAssetBundleProvider", "BundledAssetProvider"}},
                    {"locations",
                     {{{"primaryKey", "ui"},
                       {"internalId", bundlePath.string()},
                       {"provider", "AesAssetBundleProvider"},
                       {"type", "Bundle"},
                       {"bundle", {{"bundleName", "ui"}, {"hash", "h1"}}}},
                      {{"primaryKey", address},
                       {"internalId", address},
                       {"provider", "BundledAssetProvider"},
                       {"type", "TextAsset"},
                       {"dependencies", {"ui"}}}}}};
    auto catalogPath = dataDir->path() / "catalog.json";
    testing_support::WriteFile(catalogPath, catalog.dump());
    auto h = content::ContentSystem::LoadContentCatalogAsync(catalogPath.string());
    ASSERT_TRUE(h.WaitForCompletion());
    ASSERT_EQ(h.Status(), content::AsyncOperationStatus::Succeeded) << h.ErrorMessage();
    content::ContentSystem::Release(h);
  }
};

TEST_F(UpdateContentTest, PromptIsBuiltFromTheTemplateInContent) {
  LoadContent(UpdatePackageManager::kUpdateUIAddress, templateText);
  Reports reports;
  // Loaded synchronously: the prompt is there before any frame runs.
  UpdatePackageManager::ShowUpdateUI(EUpdateType::App, EUpdatePackageType::skip, reports.callback());
  std::vector<UI_EM_Update*> prompts = Prompts();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0]->transform()->parent(), canvas->transform());
  Tap(prompts[0], "Content_App/btn_Late");
  EXPECT_EQ(reports.values, std::vector<bool>{false});

  // A second prompt from the template that stayed loaded.
  UpdatePackageManager::ShowUpdateUI(EUpdateType::App, EUpdatePackageType::force, nullptr);
  Step();
  ASSERT_EQ(Prompts().size(), 1u);
  EXPECT_TRUE(Shown(Prompts()[0], "Content_App/txt_Force"));
}

TEST_F(UpdateContentTest, OfflineForceFromContentTemplate) {
  LoadContent(UpdatePackageManager::kUpdateUIAddress, templateText);
  SetVersion("1.4.2");
  UpdatePackageManager::SetForceUpdateDate(R"({"1.4": {"GooglePlay": "force"}})");
  Reports reports;
  UpdatePackageManager::CheckAppVersion(nullptr, reports.callback(), true);
  EXPECT_EQ(reports.values, std::vector<bool>{true});
  EXPECT_EQ(Prompts().size(), 1u);
}

TEST_F(UpdateContentTest, TemplateMissingFromContentReportsFalse) {
  LoadContent("Assets/Bundles/UI/Other.prefab", templateText);
  for (auto sub : {EUpdatePackageType::force, EUpdatePackageType::skip}) {
    Reports reports;
    EXPECT_NO_THROW(UpdatePackageManager::ShowUpdateUI(EUpdateType::App, sub, reports.callback()));
    EXPECT_EQ(reports.values, std::vector<bool>{false});
  }
  EXPECT_TRUE(Prompts().empty());
}

TEST_F(UpdateContentTest, NoCatalogLoadedReportsFalse) {
  Reports reports;
  UpdatePackageManager::ShowUpdateUI(EUpdateType::App, EUpdatePackageType::skip, reports.callback());
  EXPECT_EQ(reports.values, std::vector<bool>{false});
  EXPECT_TRUE(Prompts().empty());
}

TEST_F(UpdateContentTest, UnreadableBundleReportsFalse) {
  LoadContent(UpdatePackageManager::kUpdateUIAddress, templateText);
  testing_support::WriteFile(dataDir->path() / "ui.bundle", "not a bundle");
  Reports reports;
  UpdatePackageManager::ShowUpdateUI(EUpdateType::App, EUpdatePackageType::skip, reports.callback());
  EXPECT_EQ(reports.values, std::vector<bool>{false});
  EXPECT_TRUE(Prompts().empty());
}

}  // namespace
}  // namespace update_test
