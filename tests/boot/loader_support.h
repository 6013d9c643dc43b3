// Shared pieces of the loader and loading-screen tests: test settings (payload key, bundle
// password, verify key), game content in an encrypted bundle behind a catalog, and the test
// game assemblies.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "boot/ZipUtility.h"
#include "common/EngineFixture.h"
#include "common/TempDir.h"
#include "payload_support.h"
#include "platform/content/ContentSystem.h"
#include "platform/engine/AssetBundle.h"
#include "platform/engine/Base64.h"
#include "platform/engine/Settings.h"
#include "platform/engine/Stream.h"
#include "platform/runtime/HotRuntime.h"
#include "resources/AesProviderInitializer.h"
#include "resources/SeekableAesStream.h"

namespace loader_test {

using runtime::Bytes;

inline Bytes ReadBinary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The content a start-up loads: eight metadata images, the game assembly and its symbols.
struct GameContent {
  std::map<std::string, Bytes> items;

  // Valid images for every library, the given assembly signed with `signingKey` and packed, and
  // packed symbols.
  static GameContent Make(const std::string& assemblyPath, const Bytes& signingKey,
                          const std::vector<std::string>& libraries) {
    GameContent c;
    for (size_t i = 0; i < libraries.size(); ++i)
      c.items["AOTDataFile" + std::to_string(i)] = runtime::MakeMetadataImage(libraries[i], {uint8_t(i), 1, 2});
    c.items["GameDataFile"] = ZipUtility::CompressBytes2(runtime::SignAssembly(ReadBinary(assemblyPath), signingKey));
    c.items["GameDataFile2"] = ZipUtility::CompressBytes2(payload_test::ToBytes("symbols of the game"));
    return c;
  }
};

class LoaderFixture : public testing_support::EngineFixture {
 protected:
  void SetUp() override {
    keys = runtime::GenerateSigningKey();
    engine::Settings::Set({{"bundlePassword", "Pa55word"},
                           {"bundleSalt", "AAECAwQFBgcICQoLDA0ODw=="},
                           {PayloadKey::kKeySetting, payload_test::kKeyBase64},
                           {PayloadKey::kIvSetting, payload_test::kIvBase64},
                           {"gameCodeVerifyKey", engine::Base64Encode(keys.second)}});
    runtime::HotRuntime::ResetForTests();
    AesProviderInitializer::isInitialized = false;
    EngineFixture::SetUp();
  }
  void TearDown() override {
    content::ContentSystem::Shutdown();
    EngineFixture::TearDown();
    runtime::HotRuntime::ResetForTests();
    engine::Settings::Clear();
  }

  // Writes the items into one encrypted bundle and loads a catalog with one location per item;
  // records every location the content system resolves in `requested`.
  void InstallContent(const GameContent& c) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> assets(c.items.begin(), c.items.end());
    auto plain = engine::AssetBundle::Build("game", assets);
    auto out = std::make_shared<engine::MemoryStream>();
    {
      SeekableAesStream s(out);
      s.Write(plain.data(), plain.size());
    }
    auto bundleData = out->ToArray();
    auto bundlePath = dataDir->path() / "game.bundle";
    testing_support::WriteFile(bundlePath, std::string(bundleData.begin(), bundleData.end()));

    nlohmann::json locations = nlohmann::json::array();
    locations.push_back({{"primaryKey", "game"},
                         {"internalId", bundlePath.string()},
                         {"provider", "AesAssetBundleProvider"},
                         {"type", "Bundle"},
                         {"bundle", {{"bundleName", "game"}}}});
    for (const auto& [address, bytes] : c.items)
      locations.push_back({{"primaryKey", address},
                           {"internalId", address},
                           {"provider", "BundledAssetProvider"},
                           {"type", "TextAsset"},
                           {"dependencies", {"game"}}});
    nlohmann::json catalog = {{"formatVersion", 1},
                              {"locatorId", "MainContentCatalog"},
                              {"providers", {"AesAssetBundleProvider", "BundledAssetProvider"}},
                              {"locations", locations}};
    auto path = dataDir->path() / "game_catalog.json";
    testing_support::WriteFile(path, catalog.dump());
    auto h = content::ContentSystem::LoadContentCatalogAsync(path.string());
    h.WaitForCompletion();
    ASSERT_EQ(h.Status(), content::AsyncOperationStatus::Succeeded) << h.ErrorMessage();
    content::ContentSystem::Release(h);
    content::ContentSystem::SetInternalIdTransform([this](const content::ResourceLocation& l) {
      if (l.PrimaryKey() != "game") requested.push_back(l.PrimaryKey());
      return l.InternalId();
    });
  }

  static int MainCalls() { return std::stoi(engine::Settings::GetOr("loaderMainCalls", "0")); }

  std::pair<Bytes, Bytes> keys;  // private, public
  std::vector<std::string> requested;
};

}  // namespace loader_test
