// The hot-update loader: its queue, the order of its loads, and every way a load stops.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DevServer.h"
#include "backend/BackendManager.h"
#include "boot/LoadDll.h"
#include "loader_support.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/WebRequest.h"
#include "platform/service/BackendClient.h"

using engine::LogType;
using loader_test::GameContent;

namespace {

std::vector<std::string> ExpectedAddresses() {
  std::vector<std::string> a;
  for (int i = 0; i < 8; ++i) a.push_back("AOTDataFile" + std::to_string(i));
  a.push_back("GameDataFile");
  a.push_back("GameDataFile2");
  return a;
}

class LoadDllTest : public loader_test::LoaderFixture {
 protected:
  void SetUp() override {
    LoaderFixture::SetUp();
    BackendManager::IsLoggedIn = false;
    loader = engine::GameObject::Create("LoadDll")->AddComponent<LoadDll>();
    Step();
  }
  void TearDown() override {
    BackendManager::IsLoggedIn = false;
    LoaderFixture::TearDown();
  }
  GameContent Content(const char* assembly = LOADER_GAME_FULL) {
    return GameContent::Make(assembly, keys.first, LoadDll::aotDlls);
  }

  LoadDll* loader = nullptr;
};

TEST_F(LoadDllTest, StartLoadQueuesAndTheNextFrameLoadsEverythingInOrderThenRunsMain) {
  InstallContent(Content());
  loader->StartLoad();
  EXPECT_EQ(loader->PendingActions(), 1u);
  EXPECT_EQ(MainCalls(), 0);
  EXPECT_TRUE(requested.empty());

  Step();
  EXPECT_EQ(MainCalls(), 1);
  EXPECT_EQ(loader->PendingActions(), 0u);
  EXPECT_EQ(requested, ExpectedAddresses());
  EXPECT_EQ(runtime::HotRuntime::LoadedMetadataImages(), LoadDll::aotDlls);
  EXPECT_EQ(LoadDll::aotDllBytes.size(), 8u);
  EXPECT_TRUE(AesProviderInitializer::isInitialized);
  ASSERT_NE(loader->GameAssembly(), nullptr);
  EXPECT_EQ(loader->GameAssembly()->symbols(), payload_test::ToBytes("symbols of the game"));
  EXPECT_TRUE(logs->Contains(LogType::Warning, "dll加载成功"));
  EXPECT_FALSE(logs->Contains(LogType::Exception, ""));
  EXPECT_FALSE(logs->Contains(LogType::Error, ""));
  EXPECT_FALSE(logs->Contains(LogType::Warning, "no load of the content system holds it"));
  // Every item has been released, so the bundle is no longer loaded.
  EXPECT_TRUE(engine::AssetBundle::GetAllLoadedAssetBundles().empty());
}

TEST_F(LoadDllTest, OneQueuedActionRunsPerFrameAndAnEmptyQueueDoesNothing) {
  InstallContent(Content());
  logs->Clear();
  Step();
  EXPECT_TRUE(logs->messages().empty());
  EXPECT_TRUE(requested.empty());

  loader->StartLoad();
  loader->StartLoad();
  EXPECT_EQ(loader->PendingActions(), 2u);
  Step();
  EXPECT_EQ(MainCalls(), 1);
  EXPECT_EQ(loader->PendingActions(), 1u);
  Step();
  EXPECT_EQ(MainCalls(), 2);
  EXPECT_EQ(requested.size(), 2 * ExpectedAddresses().size());
  Step();
  EXPECT_EQ(MainCalls(), 2);
}

TEST_F(LoadDllTest, RejectedMetadataImagesDoNotStopTheLoad) {
  GameContent c = Content();
  c.items["AOTDataFile0"] = payload_test::ToBytes("MZ not an image");
  auto truncated = c.items["AOTDataFile6"];
  truncated.pop_back();
  c.items["AOTDataFile6"] = truncated;
  c.items["AOTDataFile7"] = c.items["AOTDataFile1"];  // the same library twice: already loaded
  InstallContent(c);
  loader->StartLoad();
  Step();
  EXPECT_EQ(MainCalls(), 1);
  EXPECT_EQ(requested, ExpectedAddresses());
  auto images = runtime::HotRuntime::LoadedMetadataImages();
  EXPECT_EQ(images, (std::vector<std::string>(LoadDll::aotDlls.begin() + 1, LoadDll::aotDlls.begin() + 6)));
}

TEST_F(LoadDllTest, RunMainWithoutAnAssemblyLogsTheErrorAndInvokesNothing) {
  loader->RunMain();
  EXPECT_TRUE(logs->Contains(LogType::Error, "dll未加载"));
  EXPECT_FALSE(logs->Contains("dll加载成功"));
  EXPECT_EQ(MainCalls(), 0);
}

TEST_F(LoadDllTest, NotSignedInNoEventIsSentBeforeMain) {
  InstallContent(Content());
  loader->StartLoad();
  Step();
  EXPECT_EQ(MainCalls(), 1);
  EXPECT_EQ(engine::Settings::Get("loaderRequestsAtMain"), "0");
}

TEST_F(LoadDllTest, SignedInTheLoadGameDllEventIsSentAfterTheLoadAndBeforeMain) {
  devserver::DevServer server(
      {.port = 0,
       .store = {.databasePath = ":memory:", .titleId = "LOADERTITLE", .contentRoot = "http://127.0.0.1:1/Zentra21"}});
  devserver::RegisterBackendRoutes(server.http(), server.backend());
  server.Start();
  engine::Settings::SetValue("titleId", "LOADERTITLE");
  engine::Settings::SetValue("backendEndpoint", server.baseUrl());
  service::BackendClient::Configure(service::ClientSettings::FromEngineSettings(2000));

  auto waitNet = [&](const std::function<bool()>& pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!pred() && std::chrono::steady_clock::now() < deadline) {
      Step(0.05);
      engine::WebRequest::WaitForActivity(0.01);
    }
    return pred();
  };
  bool signedIn = false;
  service::BackendClient::LoginWithCustomId(
      {.CustomId = "loader-device", .CreateAccount = true}, [&](const service::LoginResult&) { signedIn = true; },
      [](const service::ServiceError&) {});
  ASSERT_TRUE(waitNet([&] { return signedIn; }));
  BackendManager::IsLoggedIn = true;

  InstallContent(Content());
  loader->StartLoad();
  Step();
  EXPECT_EQ(MainCalls(), 1);
  EXPECT_EQ(engine::Settings::Get("loaderRequestsAtMain"), "1");  // the event was on its way
  ASSERT_TRUE(waitNet([&] { return logs->Contains("[BackendAnalytics] TrackLoadEvent Success:LoadGameDll"); }));
  auto events = server.store().Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["name"], "LoadingStep");
  EXPECT_EQ(events[0]["body"], (nlohmann::json{{"SubName", "LoadGameDll"}}));
  service::BackendClient::ForgetAllCredentials();
  server.Stop();
}

// Games started one after another in one process: each earlier library stays loaded, and every
// start-up must load and run its own game, never the earlier library's entry point.
TEST_F(LoadDllTest, EachGameStartedInTheProcessRunsItsOwnAssembly) {
  struct Round {
    const char* assembly;
    int mainCalls;      // calls of the game's "Main"
    const char* error;  // the error that ended the step, if any
  } rounds[] = {
      {LOADER_GAME_FULL, 1, nullptr},
      {LOADER_GAME_NOTYPE, 0, "has no type 'HotFix.App'"},
      {LOADER_GAME_NOMAIN, 0, "type 'HotFix.App' has no public static method 'Main'"},
      {LOADER_GAME_THROWS, 0, "entry point failed"},
      {LOADER_GAME_FULL, 1, nullptr},
  };
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.assembly);
    content::ContentSystem::Shutdown();
    runtime::HotRuntime::ResetForTests();
    engine::Settings::SetValue("loaderMainCalls", "0");
    logs->Clear();
    InstallContent(Content(r.assembly));
    loader->StartLoad();
    Step();
    EXPECT_EQ(MainCalls(), r.mainCalls);
    if (r.error)
      EXPECT_TRUE(logs->Contains(LogType::Exception, r.error)) << ::testing::PrintToString(logs->messages());
    else
      EXPECT_FALSE(logs->Contains(LogType::Exception, ""));
  }
}

// Every failure ends the frame's action with the error logged by the frame loop; no event, no
// entry call, no retry.
struct FailureCase {
  const char* name;
  std::function<void(GameContent&, const runtime::Bytes& otherKey)> change;
  const char* assembly;
  const char* message;
  bool reachesRunMain;
  size_t requestsBeforeStop;  // locations resolved (a missing item has none)
};

class LoadDllFailureTest : public LoadDllTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoadDllFailureTest, StopsTheStepWithTheError) {
  const FailureCase& fc = GetParam();
  auto [otherPriv, otherPub] = runtime::GenerateSigningKey();
  GameContent c = Content(fc.assembly);
  if (fc.change) fc.change(c, otherPriv);
  InstallContent(c);
  loader->StartLoad();
  Step();
  EXPECT_EQ(MainCalls(), 0);
  EXPECT_TRUE(logs->Contains(LogType::Exception, fc.message)) << ::testing::PrintToString(logs->messages());
  EXPECT_EQ(logs->Contains(LogType::Warning, "dll加载成功"), fc.reachesRunMain);
  EXPECT_EQ(requested.size(), fc.requestsBeforeStop);
  EXPECT_EQ(loader->PendingActions(), 0u);
  logs->Clear();
  StepFrames(3);  // no retry
  EXPECT_TRUE(logs->messages().empty());
  EXPECT_EQ(requested.size(), fc.requestsBeforeStop);
  EXPECT_TRUE(engine::AssetBundle::GetAllLoadedAssetBundles().empty());
}

runtime::Bytes Repack(const runtime::Bytes& packed, const std::function<runtime::Bytes(runtime::Bytes)>& f) {
  return ZipUtility::CompressBytes2(f(ZipUtility::DecompressBytes2(packed)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadDllFailureTest,
    ::testing::Values(FailureCase{"MissingImage", [](GameContent& c, auto&) { c.items.erase("AOTDataFile5"); },
                                  LOADER_GAME_FULL, "content item 'AOTDataFile5' could not be loaded", false, 5},
                      FailureCase{"MissingSymbols", [](GameContent& c, auto&) { c.items.erase("GameDataFile2"); },
                                  LOADER_GAME_FULL, "content item 'GameDataFile2' could not be loaded", false, 9},
                      FailureCase{"PayloadNotDecryptable",
                                  [](GameContent& c, auto&) { c.items["GameDataFile"] = runtime::Bytes(64, 0x5a); },
                                  LOADER_GAME_FULL, "PayloadError: payload", false, 10},
                      FailureCase{"UnsignedAssembly",
                                  [](GameContent& c, auto&) {
                                    c.items["GameDataFile"] = Repack(c.items["GameDataFile"], [](runtime::Bytes b) {
                                      return runtime::SplitSignedAssembly(b)->first;
                                    });
                                  },
                                  LOADER_GAME_FULL, "game assembly refused: it carries no signature", false, 10},
                      FailureCase{"SignedWithAnotherKey",
                                  [](GameContent& c, const runtime::Bytes& other) {
                                    c.items["GameDataFile"] = Repack(c.items["GameDataFile"], [&](runtime::Bytes b) {
                                      return runtime::SignAssembly(runtime::SplitSignedAssembly(b)->first, other);
                                    });
                                  },
                                  LOADER_GAME_FULL,
                                  "game assembly refused: its signature does not match the verify key", false, 10},
                      FailureCase{"TruncatedSignedAssembly",
                                  [](GameContent& c, auto&) {
                                    // Signed with a key the client holds, but cut short: never handed to the loader.
                                    auto [priv, pub] = runtime::GenerateSigningKey();
                                    runtime::HotRuntime::SetVerifyKey(pub);
                                    c.items["GameDataFile"] = Repack(c.items["GameDataFile"], [&](runtime::Bytes b) {
                                      runtime::Bytes library = runtime::SplitSignedAssembly(b)->first;
                                      library.resize(1000);  // past the headers, short of the segments
                                      return runtime::SignAssembly(library, priv);
                                    });
                                  },
                                  LOADER_GAME_FULL,
                                  "game assembly refused: not a complete shared library for this machine", false, 10},
                      FailureCase{"NoVerifyKeyConfigured",
                                  [](GameContent&, auto&) {
                                    runtime::HotRuntime::SetVerifyKey({});
                                    engine::Settings::SetValue("gameCodeVerifyKey", "");
                                  },
                                  LOADER_GAME_FULL,
                                  "game assembly refused: no verify key is configured (setting 'gameCodeVerifyKey')",
                                  false, 8},
                      FailureCase{"NoEntryType", nullptr, LOADER_GAME_NOTYPE, "has no type 'HotFix.App'", true, 10},
                      FailureCase{"NoMainMethod", nullptr, LOADER_GAME_NOMAIN,
                                  "type 'HotFix.App' has no public static method 'Main'", true, 10},
                      FailureCase{"EntryPointRaises", nullptr, LOADER_GAME_THROWS, "entry point failed", true, 10}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

}  // namespace
