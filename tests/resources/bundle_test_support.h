// Shared pieces of the bundle tests: settings, encrypted bundles, catalogs and direct loads.
#pragma once

#include <any>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/EngineFixture.h"
#include "common/TempDir.h"
#include "platform/content/ContentHash.h"
#include "platform/content/ContentSystem.h"
#include "platform/engine/AssetBundle.h"
#include "platform/engine/DurableFile.h"
#include "platform/engine/Settings.h"
#include "platform/engine/Stream.h"
#include "platform/engine/WebRequest.h"
#include "resources/AesAssetBundleResource.h"
#include "resources/SeekableAesStream.h"

namespace bundle_tests {

// Prepares what the bundle tests share: settings with a password and salt, a bundle encrypted
// under them, and a catalog that points at it. SetUp fills plain, encrypted and bundleHash in that
// order, each from the one before. A test then calls LoadCatalog, which ProvideBundle depends on,
// and steps frames with StepUntilNet until its operation ends. ResourceOf and ErrorOf unpack the
// finished operation into the concrete resource or plain error fields.
inline std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
inline std::string Text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// Encrypts with the key of the current settings.
inline std::vector<uint8_t> Encrypt(const std::vector<uint8_t>& plain) {
  auto out = std::make_shared<engine::MemoryStream>();
  SeekableAesStream s(out);
  s.Write(plain.data(), plain.size());
  return out->ToArray();
}

class BundleFixture : public testing_support::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // Must come before Encrypt below, which passes no key and so depends on these settings.
    engine::Settings::Set({{"bundlePassword", "Pa55word"}, {"bundleSalt", "AAECAwQFBgcICQoLDA0ODw=="}});
    plain = engine::AssetBundle::Build("core", {{"GameDataFile", Bytes("game code bytes")}, {"Other", Bytes("other")}});
    encrypted = Encrypt(plain);
    bundleHash = content::ContentHashText(encrypted.data(), encrypted.size());
  }
  // The settings are cleared last, so they are still there while the content system and the engine
  // shut down. Resetting the platform keeps a test that changed it from affecting the next.
  void TearDown() override {
    content::ContentSystem::Shutdown();
    engine::Application::SetPlatform(engine::RuntimePlatform::LinuxPlayer);
    EngineFixture::TearDown();
    engine::Settings::Clear();
  }

  // Steps frames of dt until pred holds, waiting for the network between frames (at most 20 s).
  template <typename Pred>
  bool StepUntilNet(Pred pred, double dt = 1.0 / 60) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // pred can run several times per frame, so it should have no side effects. The limit is real
    // time, while dt is only the time each frame is told has passed.
    while (!pred() && std::chrono::steady_clock::now() < deadline) {
      Step(dt);
      if (!pred()) engine::WebRequest::WaitForActivity(0.01);
    }
    // Asked once more, so a result that came with the last frame before the deadline still counts.
    // A timeout only returns false, which the caller has to check.
    return pred();
  }

  // A catalog with one bundle location "core" (provider AesAssetBundleProvider) and one asset
  // "GameDataFile" in it; loaded into the content system.
  std::shared_ptr<content::IResourceLocator> LoadCatalog(const std::string& bundleId, nlohmann::json bundleOptions) {
    // bundleOptions is a copy, so the default name does not reach the caller's object, and a name
    // the caller gave is kept.
    if (!bundleOptions.contains("bundleName")) bundleOptions["bundleName"] = "core";
    // nlohmann::json turns braces into an object when every element is a pair starting with a
    // string, and into an array otherwise: {"core"} becomes a list of one name.
    nlohmann::json catalog = {{"formatVersion", 1},
                              {"locatorId", "MainContentCatalog"},
                              {"providers", {"AesAssetBundleProvider", "BundledAssetProvider"}},
                              {"locations",
                               {{{"primaryKey", "core"},
                                 {"internalId", bundleId},
                                 {"provider", "AesAssetBundleProvider"},
                                 {"type", "Bundle"},
                                 {"keys", {"BaseResLabel"}},
                                 {"bundle", bundleOptions}},
                                {{"primaryKey", "GameDataFile"},
                                 {"internalId", "GameDataFile"},
                                 {"provider", "BundledAssetProvider"},
                                 {"type", "TextAsset"},
                                 {"dependencies", {"core"}}}}}};
    auto path = dataDir->path() / "test_catalog.json";
    testing_support::WriteFile(path, catalog.dump());
    auto h = content::ContentSystem::LoadContentCatalogAsync(path.string());
    h.WaitForCompletion();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(h.Status(), content::AsyncOperationStatus::Succeeded) << h.ErrorMessage();
    // The locator is taken out before the handle is released.
    auto locator = h.Result();
    content::ContentSystem::Release(h);
    return locator;
  }

  // Provides the bundle location directly (one reference; release with op->Release()).
  std::shared_ptr<content::ProviderOperation> ProvideBundle() {
    auto loc = content::ContentSystem::ResourceLocators().at(0)->Locate("core").at(0);
    return content::ContentSystem::GetResourceManager().ProvideResource(loc);
  }

  static std::shared_ptr<AesAssetBundleResource> ResourceOf(const content::ProviderOperation& op) {
    // The pointer form of any_cast gives nullptr instead of throwing when the operation holds no
    // result or another type. The match is exact, so the interface pointer is asked for first and
    // narrowed afterwards.
    const auto* p = std::any_cast<std::shared_ptr<content::IAssetBundleResource>>(&op.ResultObject());
    return p ? std::dynamic_pointer_cast<AesAssetBundleResource>(*p) : nullptr;
  }

  struct ErrorInfo {
    std::string what;
    bool remote = false;
    std::string location;
    bool hasResult = false;
    std::string resultError;
    std::string resultText;
  };
  // Rethrows the stored exception to get at its real type; the narrower handler comes first
  // because the first match wins. Without an exception, the fields keep their empty defaults.
  static ErrorInfo ErrorOf(const content::Operation& op) {
    ErrorInfo info;
    try {
      if (op.OperationException()) std::rethrow_exception(op.OperationException());
    } catch (const content::RemoteProviderException& e) {
      info.what = e.what();
      info.remote = true;
      if (e.Location()) info.location = e.Location()->ToString();
      // hasResult tells a missing web result from one whose Error is empty.
      if (e.WebRequestResult()) {
        info.hasResult = true;
        info.resultError = e.WebRequestResult()->Error;
        info.resultText = e.WebRequestResult()->ToString();
      }
    } catch (const std::exception& e) {
      info.what = e.what();
    }
    return info;
  }

  // The encrypted cache file of a hash, once every bundle cache write begun so far has finished
  // (they finish on the background writer).
  std::filesystem::path CacheFile(const std::string& hash) const {
    engine::FinishBackgroundWrites();
    return dataDir->path() / "aa" / hash;
  }

  std::vector<uint8_t> plain;
  std::vector<uint8_t> encrypted;
  std::string bundleHash;  // the content hash of encrypted: the catalog hash of the bundle
};

}  // namespace bundle_tests
