// The encrypted bundle load operation: every road, retries, the time-out watch, the encrypted
// cache, synchronous waits, and refused names.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bundle_test_support.h"
#include "common/LoopbackServer.h"
#include "resources/AesAssetBundleProvider.h"
#include "resources/AesProviderInitializer.h"

using namespace bundle_tests;
using content::AsyncOperationStatus;
using content::ContentSystem;
using engine::LogType;
using testing_support::Fault;
using testing_support::LoopbackServer;
namespace fs = std::filesystem;

namespace {

const std::string kDidNotLoad =
    "it did not decrypt to a bundle (is the bundle password or salt in the settings wrong?) or did not pass its check";

class AesBundleResourceTest : public BundleFixture {
 protected:
  std::string AssetText(content::Handle<engine::TextAsset> h) {
    auto a = h.Result();
    return a ? a->text : std::string("<none>");
  }
  LoopbackServer server;
};

TEST_F(AesBundleResourceTest, LoadsFromLocalFile) {
  auto file = dataDir->path() / "core.bundle";
  testing_support::WriteFile(file, Text(encrypted));
  LoadCatalog(file.string(), {{"hash", bundleHash}});
  auto h = ContentSystem::LoadAssetAsync("GameDataFile");
  ASSERT_TRUE(StepUntil([&] { return h.IsDone(); }, 10));
  EXPECT_EQ(h.Status(), AsyncOperationStatus::Succeeded) << h.ErrorMessage();
  EXPECT_EQ(AssetText(h), "game code bytes");
  EXPECT_FALSE(fs::exists(dataDir->path() / "aa"));  // local bundles are not copied to the cache

  auto op = ProvideBundle();  // the same, shared load
  auto res = ResourceOf(*op);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->source(), BundleSource::Local);
  EXPECT_EQ(res->BytesToDownload(), 0);
  op->Release();
  ContentSystem::Release(h);
}

TEST_F(AesBundleResourceTest, LoadsRemoteBundleFromEncryptedCacheWithoutRequest) {
  server.Serve("/core.bundle", Text(encrypted));
  server.Start();
  fs::create_directories(dataDir->path() / "aa");
  testing_support::WriteFile(CacheFile(bundleHash), Text(encrypted));
  LoadCatalog(server.Url("/core.bundle"), {{"hash", bundleHash}, {"bundleSize", 999}});
  auto op = ProvideBundle();
  ASSERT_TRUE(StepUntil([&] { return op->IsDone(); }, 10));
  auto res = ResourceOf(*op);
  ASSERT_TRUE(res);
  EXPECT_EQ(server.RequestCount("/core.bundle"), 0);
  EXPECT_EQ(res->BytesToDownload(), 0);
  EXPECT_EQ(res->source(), BundleSource::Local);
  EXPECT_EQ(res->transformedInternalId(), server.Url("/core.bundle"));
  ASSERT_TRUE(res->GetAssetBundle());
  EXPECT_EQ(res->GetAssetBundle()->LoadAsset("Other")->text, "other");
  op->Release();
}

TEST_F(AesBundleResourceTest, DownloadsThenKeepsExactBytesInCache) {
  server.Serve("/core.bundle", Text(encrypted));
  server.Start();
  LoadCatalog(server.Url("/core.bundle"),
              {{"hash", bundleHash}, {"bundleSize", static_cast<int64_t>(encrypted.size())}});
  auto op = ProvideBundle();
  ASSERT_TRUE(StepUntilNet([&] { return op->IsDone(); }));
  ASSERT_EQ(op->Status(), AsyncOperationStatus::Succeeded) << op->ErrorMessage();
  auto res = ResourceOf(*op);
  EXPECT_EQ(op->GetDownloadStatus().TotalBytes, static_cast<int64_t>(encrypted.size()));
  EXPECT_FALSE(fs::exists(CacheFile(bundleHash)));  // saved when the bundle is first asked for
  auto bundle = res->GetAssetBundle();
  ASSERT_TRUE(bundle);
  EXPECT_EQ(res->source(), BundleSource::Download);
  EXPECT_EQ(bundle->LoadAsset("GameDataFile")->text, "game code bytes");
  EXPECT_EQ(testing_support::ReadFile(CacheFile(bundleHash)), Text(encrypted));
  EXPECT_EQ(server.RequestCount("/core.bundle"), 1);
  op->Release();

  // The next load of the same location reads the cache.
  auto again = ProvideBundle();
  ASSERT_TRUE(StepUntil([&] { return again->IsDone(); }, 10));
  EXPECT_EQ(ResourceOf(*again)->source(), BundleSource::Local);
  EXPECT_EQ(server.RequestCount("/core.bundle"), 1);
  again->Release();
}

TEST_F(AesBundleResourceTest, DownloadOfKnownSizeIsCappedAtThatSize) {
  server.Serve("/core.bundle", Text(encrypted));
  server.Start();
  const auto size = static_cast<int64_t>(encrypted.size());
  for (int64_t bundleSize : {size, size - 1}) {
    SCOPED_TRACE(bundleSize);
    ContentSystem::Shutdown();
    LoadCatalog(server.Url("/core.bundle"), {{"bundleSize", bundleSize}});
    auto op = ProvideBundle();
    ASSERT_TRUE(StepUntilNet([&] { return op->IsDone(); }));
    if (bundleSize == size) {
      EXPECT_EQ(op->Status(), AsyncOperationStatus::Succeeded) << op->ErrorMessage();
      EXPECT_TRUE(ResourceOf(*op)->GetAssetBundle());
    } else {
      EXPECT_EQ(op->Status(), AsyncOperationStatus::Failed);
      EXPECT_EQ(ErrorOf(*op).resultError,
                "Response body larger than the limit of " + std::to_string(bundleSize) + " bytes");
    }
    op->Release();
  }
}

struct RetryCase {
  const char* name;
  std::string hash;
  int status;
  int retryCount;
  int expectedRequests;
  std::vector<std::string> infoLines;  // retry messages, first line of each
};

TEST_F(AesBundleResourceTest, RetrySequences) {
  const std::string fromCache =
      "Web request failed to load from cache. The cached AssetBundle will be cleared from the cache and re-downloaded. "
      "Retrying...";
  const std::vector<RetryCase> cases = {
      {"hash, retryable", bundleHash, 500, 2, 3, {fromCache, fromCache}},
      {"no hash, retryable",
       "",
       500,
       2,
       3,
       {"Web request failed, retrying (0/2)...", "Web request failed, retrying (1/2)..."}},
      {"hash, not retryable: one retry all the same", bundleHash, 404, 2, 2, {fromCache}},
      {"no hash, not retryable", "", 404, 2, 1, {}},
      {"no hash, no retries", "", 500, 0, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server per case: no kept-alive connection from an earlier case can fail a request.
    LoopbackServer caseServer;
    caseServer.Serve("/500", "", {.status = 500});
    caseServer.Serve("/404", "", {.status = 404});
    caseServer.Start();
    ContentSystem::Shutdown();
    logs->Clear();
    std::string path = c.status == 500 ? "/500" : "/404";
    int before = caseServer.RequestCount(path);
    LoadCatalog(caseServer.Url(path), {{"hash", c.hash}, {"retryCount", c.retryCount}});
    auto op = ProvideBundle();
    ASSERT_TRUE(StepUntilNet([&] { return op->IsDone(); }));
    EXPECT_EQ(op->Status(), AsyncOperationStatus::Failed);
    auto err = ErrorOf(*op);
    EXPECT_TRUE(err.remote);
    // The bundle's address on the first line, then the request's result as the cause.
    EXPECT_EQ(err.what, "Unable to load asset bundle from : " + caseServer.Url(path) + "\n" + err.resultText);
    EXPECT_EQ(err.location, caseServer.Url(path));
    EXPECT_TRUE(err.hasResult);
    EXPECT_NE(err.resultText.find(std::to_string(c.status)), std::string::npos) << err.resultText;
    EXPECT_EQ(caseServer.RequestCount(path) - before, c.expectedRequests);
    std::vector<std::string> retries;
    for (const auto& l : logs->lines())
      if (l.type == LogType::Log && l.message.rfind("Web request failed", 0) == 0) {
        retries.push_back(l.message.substr(0, l.message.find('\n')));
        // The result's text form follows on the next line.
        EXPECT_NE(l.message.find("\nProtocolError : "), std::string::npos) << l.message;
      }
    EXPECT_EQ(retries, c.infoLines);
    op->Release();
  }
}

TEST_F(AesBundleResourceTest, RetriesOfRequestsThatFailAtOnceAreCounted) {
  // A file:// read of a missing file fails inside the request's first check, before the retry
  // road has returned: the count must already be up by then.
  struct Case {
    int retryCount;
    size_t messages;
  };
  for (const Case& c : {Case{0, 1}, Case{2, 2}}) {
    SCOPED_TRACE(c.retryCount);
    ContentSystem::Shutdown();
    logs->Clear();
    std::string missing = (dataDir->path() / "missing.bundle").string();
    LoadCatalog(missing, {{"hash", bundleHash}, {"retryCount", c.retryCount}, {"useWebRequestForLocalBundles", true}});
    auto op = ProvideBundle();
    ASSERT_TRUE(StepUntilNet([&] { return op->IsDone(); }));
    EXPECT_EQ(op->Status(), AsyncOperationStatus::Failed);
    size_t messages = 0;
    for (const auto& l : logs->lines())
      if (l.message.rfind("Web request failed to load from cache.", 0) == 0) ++messages;
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(ErrorOf(*op).what.rfind("Unable to load asset bundle from : file://", 0), 0u) << ErrorOf(*op).what;
    op->Release();
  }
}

TEST_F(AesBundleResourceTest, HashRetryFindsBundleCachedMeanwhile) {
  // The first download fails; before the retry the bundle appears in the encrypted cache, and
  // the retry (which begins the whole operation again) reads it from there.
  server.Serve("/core.bundle", "", {.status = 503});
  server.Start();
  LoadCatalog(server.Url("/core.bundle"), {{"hash", bundleHash}, {"retryCount", 0}});
  fs::create_directories(dataDir->path() / "aa");
  auto op = ProvideBundle();
  testing_support::WriteFile(CacheFile(bundleHash), Text(encrypted));
  ASSERT_TRUE(StepUntilNet([&] { return op->IsDone(); }));
  ASSERT_EQ(op->Status(), AsyncOperationStatus::Succeeded) << op->ErrorMessage();
  EXPECT_EQ(ResourceOf(*op)->retries(), 1);
  EXPECT_EQ(ResourceOf(*op)->source(), BundleSource::Local);
  EXPECT_EQ(server.RequestCount("/core.bundle"), 1);
  op->Release();
}

class StalledDownloadTest : public AesBundleResourceTest {
 protected:
  // Starts a download with a 5 s time-out whose server sends 10 bytes and then hangs.
  std::shared_ptr<content::ProviderOperation> StartStalled() {
    server.Serve("/stall", Text(encrypted), {.stallAfterBytes = 10});
    server.Start();
    LoadCatalog(server.Url("/stall"), {{"timeout", 5}, {"retryCount", 0}, {"bundleSize", 4096}});
    auto op = ProvideBundle();
    EXPECT_TRUE(StepUntilNet([&] { return op->GetDownloadStatus().DownloadedBytes == 10; }, 0.001));
    Step(0.001);  // the time-out watch sees the bytes (they arrived in the last frame's network phase)
    EXPECT_EQ(ContentSystem::GetResourceManager().UpdateReceiverCount(), 1u);
    return op;
  }
  void ExpectTimedOut(const std::shared_ptr<content::ProviderOperation>& op) {
    ASSERT_EQ(op->Status(), AsyncOperationStatus::Failed);
    auto err = ErrorOf(*op);
    EXPECT_EQ(err.what, "Unable to load asset bundle from : " + server.Url("/stall") + "\n" + err.resultText);
    EXPECT_EQ(err.resultError, "Request timeout");
    EXPECT_EQ(ContentSystem::GetResourceManager().UpdateReceiverCount(), 0u);
    op->Release();
  }
};

TEST_F(StalledDownloadTest, ManyShortFramesDoNotAbortBeforeTheTimeout) {
  auto op = StartStalled();
  StepFrames(100, 0.01);  // far more than 6 frames, but only about 1 s
  ASSERT_FALSE(op->IsDone());
  StepFrames(2, 1.5);  // about 4 s without a byte
  ASSERT_FALSE(op->IsDone());
  Step(1.5);  // past 5 s: aborted
  ASSERT_TRUE(StepUntil([&] { return op->IsDone(); }, 2, 0.01));
  ExpectTimedOut(op);
}

TEST_F(StalledDownloadTest, LongFramesAbortOnlyAfterSixFrames) {
  auto op = StartStalled();
  Step(10.0);  // the time-out has passed in one frame
  StepFrames(3, 0.001);
  ASSERT_FALSE(op->IsDone());  // at most 5 frames without a byte so far
  ASSERT_TRUE(StepUntil([&] { return op->IsDone(); }, 4, 0.001));
  ExpectTimedOut(op);
}

TEST_F(AesBundleResourceTest, SynchronousWaitOnQueuedDownload) {
  server.Serve("/stall", "xxxxxxxxxxxxxxxxxxxx", {.stallAfterBytes = 1});
  server.Serve("/core.bundle", Text(encrypted));
  server.Start();
  content::WebRequestQueue::SetMaxConcurrentRequests(1);
  auto blocker = content::WebRequestQueue::QueueRequest(engine::WebRequest::Get(server.Url("/stall")));
  ASSERT_TRUE(blocker->IsDone());  // active, and stays so

  LoadCatalog(server.Url("/core.bundle"), {{"hash", bundleHash}});
  auto h = ContentSystem::LoadAssetAsync("GameDataFile");
  Step();
  EXPECT_EQ(content::WebRequestQueue::QueuedCount(), 1u);
  EXPECT_FALSE(h.IsDone());

  auto asset = h.WaitForCompletion();
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->text, "game code bytes");
  EXPECT_EQ(content::WebRequestQueue::QueuedCount(), 0u);
  EXPECT_EQ(testing_support::ReadFile(CacheFile(bundleHash)), Text(encrypted));
  // The engine's completion of the same request arrives later and changes nothing.
  StepFrames(3);
  EXPECT_EQ(h.Status(), AsyncOperationStatus::Succeeded);
  EXPECT_EQ(server.RequestCount("/core.bundle"), 1);
  EXPECT_FALSE(logs->Contains(LogType::Error, ""));
  ContentSystem::Release(asset);
  blocker->WebRequest->Abort();
  content::WebRequestQueue::SetMaxConcurrentRequests(3);
}

// Synchronous waits started inside a web request's completion handler (where the frame's
// network pump is running) drive the transfers they wait on and return.
TEST_F(AesBundleResourceTest, SynchronousWaitsInsideACompletionHandlerReturn) {
  server.Serve("/trigger", "go");
  server.Serve("/core.bundle", Text(encrypted));
  server.Serve(
      "/remote_catalog.json",
      nlohmann::json({{"formatVersion", 1}, {"locatorId", "RemoteCatalog"}, {"locations", nlohmann::json::array()}})
          .dump());
  server.Start();
  fs::create_directories(packageDir->path() / "assets");
  testing_support::WriteFile(packageDir->path() / "assets" / "core.bundle", Text(encrypted));
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<std::string()> wait;  // inside the handler; what it got
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"asset of a remote bundle",
       [&] {
         LoadCatalog(server.Url("/core.bundle"), {{"hash", bundleHash}});
       },
       [&] {
         auto h = ContentSystem::LoadAssetAsync("GameDataFile");
         auto asset = h.WaitForCompletion();
         std::string text = asset ? asset->text : "<none>";
         ContentSystem::Release(h);
         return text;
       },
       "game code bytes"},
      {"bundle inside the Android package",
       [&] {
         engine::Application::SetPlatform(engine::RuntimePlatform::Android);
         LoadCatalog("jar:file://" + packageDir->str() + "!/assets/core.bundle", {{"hash", bundleHash}});
       },
       [&] {
         auto op = ProvideBundle();
         op->WaitForCompletion();
         auto res = ResourceOf(*op);
         std::string text =
             res && res->GetAssetBundle() ? res->GetAssetBundle()->LoadAsset("GameDataFile")->text : "<none>";
         op->Release();
         return text;
       },
       "game code bytes"},
      {"remote catalog", [] {},
       [&] {
         auto h = ContentSystem::LoadContentCatalogAsync(server.Url("/remote_catalog.json"));
         auto locator = h.WaitForCompletion();
         ContentSystem::Release(h);
         return locator ? locator->LocatorId() : std::string("<none>");
       },
       "RemoteCatalog"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContentSystem::Shutdown();
    engine::Application::SetPlatform(engine::RuntimePlatform::LinuxPlayer);
    c.prepare();
    std::optional<std::string> got;
    auto trigger = engine::WebRequest::Get(server.Url("/trigger"));
    trigger->SendWebRequest()->AddCompleted([&](engine::AsyncOperation&) { got = c.wait(); });
    ASSERT_TRUE(StepUntilNet([&] { return got.has_value(); }));
    EXPECT_EQ(*got, c.expected);
  }
}

TEST_F(AesBundleResourceTest, StalledDownloadUnderASynchronousWaitEndsWithTheTimeOut) {
  // The frames stand still while the wait blocks: its time-out watch runs on the time that
  // passes meanwhile.
  server.Serve("/stall", Text(encrypted), {.stallAfterBytes = 10});
  server.Start();
  LoadCatalog(server.Url("/stall"), {{"timeout", 1}, {"retryCount", 0}});
  auto asset = ContentSystem::LoadAssetAsync("GameDataFile");
  EXPECT_FALSE(asset.WaitForCompletion());
  EXPECT_EQ(asset.Status(), AsyncOperationStatus::Failed);
  auto op = ProvideBundle();
  ASSERT_TRUE(op->IsDone());
  auto err = ErrorOf(*op);
  EXPECT_EQ(err.resultError, "Request timeout");  // the 1 s time-out ended it, not the stall limit ("Request stalled")
  EXPECT_EQ(err.what.rfind("Unable to load asset bundle from : " + server.Url("/stall"), 0), 0u) << err.what;
  EXPECT_EQ(ContentSystem::GetResourceManager().UpdateReceiverCount(), 0u);
  op->Release();
  ContentSystem::Release(asset);
}

TEST_F(AesBundleResourceTest, FailedDownloadStatesItsCause) {
  // Nothing listens on the address: the download and its retry are refused.
  std::string url;
  {
    LoopbackServer gone;
    gone.Start();
    url = gone.Url("/core.bundle");
  }
  for (bool wait : {false, true}) {
    SCOPED_TRACE(wait ? "synchronous wait" : "frames");
    ContentSystem::Shutdown();
    LoadCatalog(url, {{"hash", bundleHash}, {"retryCount", 1}});
    auto h = ContentSystem::LoadAssetAsync("GameDataFile");
    if (wait) h.WaitForCompletion();
    ASSERT_TRUE(StepUntilNet([&] { return h.IsDone(); }));
    EXPECT_EQ(h.Status(), AsyncOperationStatus::Failed);
    // The bundle's address on the first line, then the cause.
    std::string message = h.ErrorMessage();
    EXPECT_NE(message.find("Unable to load asset bundle from : " + url + "\n"), std::string::npos) << message;
    EXPECT_NE(message.find("ConnectionError : Cannot connect to destination host"), std::string::npos) << message;
    ContentSystem::Release(h);
  }
}

TEST_F(AesBundleResourceTest, CacheFolderThatCannotBeMadeWarnsAndStillBuilds) {
  server.Serve("/core.bundle", Text(encrypted));
  server.Start();
  testing_support::WriteFile(dataDir->path() / "aa", "a plain file where the folder belongs");
  LoadCatalog(server.Url("/core.bundle"), {{"hash", bundleHash}});
  auto h = ContentSystem::LoadAssetAsync("GameDataFile");
  ASSERT_TRUE(StepUntilNet([&] { return h.IsDone(); }));
  ASSERT_EQ(h.Status(), AsyncOperationStatus::Succeeded) << h.ErrorMessage();
  EXPECT_EQ(AssetText(h), "game code bytes");
  std::string shown = CacheFile(bundleHash).string();
  std::replace(shown.begin(), shown.end(), '/', '\\');
  std::vector<std::string> warnings;
  for (const auto& l : logs->lines())
    if (l.type == LogType::Warning) warnings.push_back(l.message);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "Failed To Save Data to: " + shown);
  EXPECT_EQ(warnings[1].rfind("Error: ", 0), 0u) << warnings[1];
  EXPECT_GT(warnings[1].size(), 7u);
  EXPECT_EQ(testing_support::ReadFile(dataDir->path() / "aa"), "a plain file where the folder belongs");
  ContentSystem::Release(h);
}

TEST_F(AesBundleResourceTest, MissingLocalPathTriesCacheThenFailsWithInvalidPath) {
  std::string missing = (dataDir->path() / "nowhere.bundle").string();
  LoadCatalog(missing, {{"hash", bundleHash}});
  auto op = ProvideBundle();
  ASSERT_TRUE(StepUntil([&] { return op->IsDone(); }, 10));
  EXPECT_EQ(op->Status(), AsyncOperationStatus::Failed);
  EXPECT_EQ(ErrorOf(*op).what, "Invalid path in AesAssetBundleProvider: '" + missing + "'.");
  op->Release();
  // Releasing the failed load warns through the provider.
  EXPECT_TRUE(logs->Contains(LogType::Warning, "Releasing null asset bundle from location " + missing +
                                                   ".  This is an indication that the bundle failed to load."));

  ContentSystem::Shutdown();
  fs::create_directories(dataDir->path() / "aa");
  testing_support::WriteFile(CacheFile(bundleHash), Text(encrypted));
  LoadCatalog(missing, {{"hash", bundleHash}});
  auto cached = ProvideBundle();
  ASSERT_TRUE(StepUntil([&] { return cached->IsDone(); }, 10));
  EXPECT_EQ(cached->Status(), AsyncOperationStatus::Succeeded) << cached->ErrorMessage();
  cached->Release();
}

TEST_F(AesBundleResourceTest, WrongCrcOrBytesFailTheLocalLoad) {
  auto file = dataDir->path() / "core.bundle";
  testing_support::WriteFile(file, Text(encrypted));
  engine::MemoryStream m(plain, false);
  uint32_t crc = engine::AssetBundle::ComputeCrc(m);
  LoadCatalog(file.string(), {{"crc", static_cast<int64_t>(crc ^ 0x55)}});
  auto op = ProvideBundle();
  ASSERT_TRUE(StepUntil([&] { return op->IsDone(); }, 10));
  EXPECT_EQ(op->Status(), AsyncOperationStatus::Failed);
  // The provider's line naming the path, then what failed, naming the bundle.
  EXPECT_EQ(ErrorOf(*op).what, "Invalid path in AesAssetBundleProvider: '" + file.string() +
                                   "'.\nThe bundle 'core' did not load from '" + file.string() + "': " + kDidNotLoad);
  op->Release();

  ContentSystem::Shutdown();
  LoadCatalog(file.string(), {{"crc", static_cast<int64_t>(crc)}});
  auto good = ProvideBundle();
  ASSERT_TRUE(StepUntil([&] { return good->IsDone(); }, 10));
  EXPECT_EQ(good->Status(), AsyncOperationStatus::Succeeded);
  good->Release();
}

TEST_F(AesBundleResourceTest, AWrongBundlePasswordSaysTheBundleDidNotDecrypt) {
  // The bundle was encrypted with the fixture's password; the settings now hold another.
  auto file = dataDir->path() / "core.bundle";
  testing_support::WriteFile(file, Text(encrypted));
  engine::Settings::SetValue("bundlePassword", "Wr0ngPass");
  LoadCatalog(file.string(), {});
  auto h = ContentSystem::LoadAssetAsync("GameDataFile");
  ASSERT_TRUE(StepUntil([&] { return h.IsDone(); }, 10));
  EXPECT_EQ(h.Status(), AsyncOperationStatus::Failed);
  EXPECT_NE(h.ErrorMessage().find("Invalid path in AesAssetBundleProvider: '" + file.string() +
                                  "'.\nThe bundle 'core' did not load from '" + file.string() + "': " + kDidNotLoad),
            std::string::npos)
      << h.ErrorMessage();
  ContentSystem::Release(h);
}

TEST_F(AesBundleResourceTest, DownloadedBundleThatDoesNotDecryptCompletesThenYieldsNone) {
  server.Serve("/core.bundle", Text(plain));  // not encrypted: decrypts to garbage
  server.Start();
  LoadCatalog(server.Url("/core.bundle"), {{"hash", bundleHash}});
  auto op = ProvideBundle();
  ASSERT_TRUE(StepUntilNet([&] { return op->IsDone(); }));
  EXPECT_EQ(op->Status(), AsyncOperationStatus::Succeeded);
  EXPECT_FALSE(ResourceOf(*op)->GetAssetBundle());
  EXPECT_FALSE(fs::exists(CacheFile(bundleHash)));
  op->Release();
}

// A download that does not pass the bundle's check never reaches the encrypted cache, and a
// cache file that does not load is removed and the bundle downloaded again, once.
class DamagedBundleTest : public AesBundleResourceTest {
 protected:
  void SetUp() override {
    AesBundleResourceTest::SetUp();
    engine::MemoryStream m(plain, false);
    crc = engine::AssetBundle::ComputeCrc(m);
    damaged = encrypted;
    damaged[damaged.size() / 2] ^= 0x04;  // one bit
    server.Serve("/damaged.bundle", Text(damaged));
    server.Serve("/good.bundle", Text(encrypted));
    server.Start();
  }
  // Loads the location's asset (a new content system each time), asynchronously or waiting.
  std::string LoadAsset(const std::string& path, bool wait) {
    ContentSystem::Shutdown();
    LoadCatalog(server.Url(path), {{"hash", bundleHash}, {"crc", static_cast<int64_t>(crc)}});
    auto h = ContentSystem::LoadAssetAsync("GameDataFile");
    if (wait) h.WaitForCompletion();
    EXPECT_TRUE(StepUntilNet([&] { return h.IsDone(); }));
    std::string text = AssetText(h);
    ContentSystem::Release(h);
    return text;
  }
  uint32_t crc = 0;
  std::vector<uint8_t> damaged;
};

TEST_F(DamagedBundleTest, DamagedDownloadIsNotCachedAndTheMendedOneIs) {
  // The hash catches it before the CRC is read; without a hash the CRC does.
  ContentSystem::Shutdown();
  LoadCatalog(server.Url("/damaged.bundle"), {{"crc", static_cast<int64_t>(crc)}});
  auto h = ContentSystem::LoadAssetAsync("GameDataFile");
  ASSERT_TRUE(StepUntilNet([&] { return h.IsDone(); }));
  EXPECT_EQ(AssetText(h), "<none>");
  EXPECT_TRUE(logs->Contains(LogType::Error, "CRC mismatch"));
  EXPECT_NE(h.ErrorMessage().find("\nThe bundle 'core' downloaded from '" + server.Url("/damaged.bundle") +
                                  "' did not load: " + kDidNotLoad),
            std::string::npos)
      << h.ErrorMessage();
  ContentSystem::Release(h);
  EXPECT_FALSE(fs::exists(dataDir->path() / "aa"));
  logs->Clear();

  EXPECT_EQ(LoadAsset("/damaged.bundle", false), "<none>");
  EXPECT_TRUE(logs->Contains(LogType::Error, "does not match its hash " + bundleHash));
  EXPECT_FALSE(logs->Contains(LogType::Error, "CRC mismatch"));
  EXPECT_FALSE(fs::exists(CacheFile(bundleHash)));
  // The endpoint serves the right bytes again: the next load asks for them.
  EXPECT_EQ(LoadAsset("/good.bundle", false), "game code bytes");
  EXPECT_EQ(server.RequestCount("/good.bundle"), 1);
  EXPECT_EQ(testing_support::ReadFile(CacheFile(bundleHash)), Text(encrypted));
}

TEST_F(DamagedBundleTest, DamagedCacheFileIsRemovedAndDownloadedAgainOnce) {
  struct Case {
    const char* name;
    std::string path;
    bool wait;
    std::string asset;
    bool cachedAfter;
  };
  const Case cases[] = {
      {"download good", "/good.bundle", false, "game code bytes", true},
      {"download good, synchronous wait", "/good.bundle", true, "game code bytes", true},
      {"download damaged too", "/damaged.bundle", false, "<none>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(dataDir->path() / "aa");
    testing_support::WriteFile(CacheFile(bundleHash), Text(damaged));
    int before = server.RequestCount(c.path);
    logs->Clear();
    EXPECT_EQ(LoadAsset(c.path, c.wait), c.asset);
    EXPECT_EQ(server.RequestCount(c.path) - before, 1);
    EXPECT_TRUE(logs->Contains(LogType::Warning, "The cached bundle '" + CacheFile(bundleHash).string() +
                                                     "' does not match its hash: it is removed and downloaded again"));
    EXPECT_EQ(fs::exists(CacheFile(bundleHash)), c.cachedAfter);
    if (c.cachedAfter) {
      EXPECT_EQ(testing_support::ReadFile(CacheFile(bundleHash)), Text(encrypted));
    }
  }
}

// Another valid bundle answered under the address (a stale edge still serving the older
// version's bytes), with no CRC in the catalog to catch it: its bytes do not hash to the entry's
// hash, so it is neither used nor cached under that hash; the load fails as for a damaged download
// and the next load, once the endpoint is mended, gets the promised bundle.
class StaleBodyTest : public AesBundleResourceTest {
 protected:
  void SetUp() override {
    AesBundleResourceTest::SetUp();
    older = Encrypt(
        engine::AssetBundle::Build("core", {{"GameDataFile", Bytes("older game code")}, {"Other", Bytes("other")}}));
    server.Serve("/older.bundle", Text(older));
    server.Serve("/core.bundle", Text(encrypted));
    server.Start();
  }
  std::string LoadAsset(const std::string& path, bool wait, std::string* error = nullptr) {
    ContentSystem::Shutdown();
    LoadCatalog(server.Url(path), {{"hash", bundleHash}, {"crc", 0}});
    auto h = ContentSystem::LoadAssetAsync("GameDataFile");
    if (wait) h.WaitForCompletion();
    EXPECT_TRUE(StepUntilNet([&] { return h.IsDone(); }));
    if (error) *error = h.ErrorMessage();
    std::string text = AssetText(h);
    ContentSystem::Release(h);
    return text;
  }
  std::vector<uint8_t> older;
};

TEST_F(StaleBodyTest, AnotherValidBundleIsNeitherUsedNorCachedUnderTheHash) {
  for (bool wait : {false, true}) {
    SCOPED_TRACE(wait ? "synchronous wait" : "frames");
    fs::remove_all(dataDir->path() / "aa");
    logs->Clear();
    std::string error;
    EXPECT_EQ(LoadAsset("/older.bundle", wait, &error), "<none>");
    const std::string mismatch = "The bundle 'core' downloaded from '" + server.Url("/older.bundle") +
                                 "' does not match its hash " + bundleHash + " (its bytes hash to " +
                                 content::ContentHashText(older.data(), older.size()) + "): it is not used or kept";
    EXPECT_TRUE(logs->Contains(LogType::Error, mismatch));
    // The cause names the bundle and what failed, after the provider's line.
    EXPECT_NE(error.find("Unable to load dependent bundle from location GameDataFile\n" + mismatch), std::string::npos)
        << error;
    EXPECT_FALSE(fs::exists(CacheFile(bundleHash)));
    // Mended: the promised bytes are used and kept.
    EXPECT_EQ(LoadAsset("/core.bundle", wait), "game code bytes");
    EXPECT_EQ(testing_support::ReadFile(CacheFile(bundleHash)), Text(encrypted));
  }
}

TEST_F(StaleBodyTest, ACacheFileHoldingAnotherValidBundleIsRemovedAndDownloadedAgain) {
  // What an earlier version without the hash check may have kept: a whole bundle, the wrong one.
  for (bool wait : {false, true}) {
    SCOPED_TRACE(wait ? "synchronous wait" : "frames");
    fs::create_directories(dataDir->path() / "aa");
    testing_support::WriteFile(CacheFile(bundleHash), Text(older));
    const int before = server.RequestCount("/core.bundle");
    logs->Clear();
    EXPECT_EQ(LoadAsset("/core.bundle", wait), "game code bytes");
    EXPECT_TRUE(logs->Contains(LogType::Warning, "The cached bundle '" + CacheFile(bundleHash).string() +
                                                     "' does not match its hash: it is removed and downloaded again"));
    EXPECT_EQ(server.RequestCount("/core.bundle") - before, 1);
    EXPECT_EQ(testing_support::ReadFile(CacheFile(bundleHash)), Text(encrypted));
    // The next load reads the cache file, without a request.
    EXPECT_EQ(LoadAsset("/core.bundle", wait), "game code bytes");
    EXPECT_EQ(server.RequestCount("/core.bundle") - before, 1);
  }
}

TEST_F(AesBundleResourceTest, UnloadOfUnrequestedDownloadSavesNothing) {
  server.Serve("/core.bundle", Text(encrypted));
  server.Start();
  LoadCatalog(server.Url("/core.bundle"), {{"hash", bundleHash}});
  auto op = ProvideBundle();
  ASSERT_TRUE(StepUntilNet([&] { return op->IsDone(); }));
  auto res = ResourceOf(*op);
  res->Unload();
  EXPECT_FALSE(res->GetAssetBundle());
  EXPECT_FALSE(fs::exists(CacheFile(bundleHash)));
  op->Release();
}

TEST_F(AesBundleResourceTest, LocationWithoutOptionsFailsAtOnce) {
  LoadCatalog("unused", {});
  auto loc = std::make_shared<content::ResourceLocation>("plain", "x", "AesAssetBundleProvider",
                                                         typeid(content::IAssetBundleResource));
  auto op = ContentSystem::GetResourceManager().ProvideResource(loc);
  ASSERT_TRUE(op->IsDone());
  EXPECT_EQ(ErrorOf(*op).what, "Invalid path in AesAssetBundleProvider: ''.");
  EXPECT_EQ(ErrorOf(*op).location, "x");
  op->Release();
}

TEST_F(AesBundleResourceTest, ReadThroughWebRequestOptionOnDesktopUsesFileUrl) {
  // The address is the absolute path with every byte outside [A-Za-z0-9/._~-] percent-encoded.
  struct Case {
    std::string folder;
    std::string encoded;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"}, {"with space", "with%20space"}, {"per%41cent", "per%2541cent"}, {"中", "%E4%B8%AD"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    ContentSystem::Shutdown();
    fs::remove_all(dataDir->path() / "aa");
    auto file = dataDir->path() / c.folder / "core.bundle";
    testing_support::WriteFile(file, Text(encrypted));
    LoadCatalog(file.string(), {{"hash", bundleHash}, {"useWebRequestForLocalBundles", true}});
    auto op = ProvideBundle();
    ASSERT_TRUE(StepUntilNet([&] { return op->IsDone(); }));
    ASSERT_EQ(op->Status(), AsyncOperationStatus::Succeeded) << op->ErrorMessage();
    auto res = ResourceOf(*op);
    EXPECT_EQ(res->transformedInternalId(),
              "file://" + dataDir->path().generic_string() + "/" + c.encoded + "/core.bundle");
    ASSERT_TRUE(res->GetAssetBundle());
    EXPECT_EQ(testing_support::ReadFile(CacheFile(bundleHash)), Text(encrypted));
    op->Release();
  }
}

TEST_F(AesBundleResourceTest, AndroidJarPathsReadThroughRequests) {
  engine::Application::SetPlatform(engine::RuntimePlatform::Android);
  fs::create_directories(packageDir->path() / "assets");
  testing_support::WriteFile(packageDir->path() / "assets" / "core.bundle", Text(encrypted));
  std::string jar = "jar:file://" + packageDir->str() + "!/assets/core.bundle";

  // Without the option: a blocking read inside the package, loaded from memory; no cache file.
  LoadCatalog(jar, {{"hash", bundleHash}});
  auto op = ProvideBundle();
  ASSERT_TRUE(StepUntil([&] { return op->IsDone(); }, 10));
  ASSERT_EQ(op->Status(), AsyncOperationStatus::Succeeded) << op->ErrorMessage();
  EXPECT_EQ(ResourceOf(*op)->source(), BundleSource::Local);
  EXPECT_EQ(ResourceOf(*op)->transformedInternalId(), jar);
  EXPECT_FALSE(fs::exists(CacheFile(bundleHash)));
  op->Release();

  // With the option: a queued download, saved to the encrypted cache afterwards.
  ContentSystem::Shutdown();
  LoadCatalog(jar, {{"hash", bundleHash}, {"useWebRequestForLocalBundles", true}});
  auto web = ProvideBundle();
  ASSERT_TRUE(StepUntilNet([&] { return web->IsDone(); }));
  ASSERT_EQ(web->Status(), AsyncOperationStatus::Succeeded) << web->ErrorMessage();
  ASSERT_TRUE(ResourceOf(*web)->GetAssetBundle());
  EXPECT_EQ(ResourceOf(*web)->source(), BundleSource::Download);
  EXPECT_EQ(testing_support::ReadFile(CacheFile(bundleHash)), Text(encrypted));
  web->Release();
}

TEST_F(AesBundleResourceTest, PreloadsAllAssetsInLoadMode1) {
  auto file = dataDir->path() / "core.bundle";
  testing_support::WriteFile(file, Text(encrypted));
  LoadCatalog(file.string(), {{"assetLoadMode", 1}});
  auto h = ContentSystem::LoadAssetAsync("GameDataFile");
  ASSERT_TRUE(StepUntil([&] { return h.IsDone(); }, 10));
  EXPECT_EQ(AssetText(h), "game code bytes");
  auto op = ProvideBundle();
  auto res = ResourceOf(*op);
  EXPECT_EQ(res->GetAssetPreloadRequest(), nullptr);  // the preload has completed
  op->Release();
  ContentSystem::Release(h);
}

TEST(AesBundlePaths, EncryptedCacheFileIsNamedByHash) {
  testing_support::TempDir dir;
  engine::ApplicationConfig config;
  config.persistentDataPath = dir.str();
  engine::Application::Configure(config);
  content::AssetBundleRequestOptions o;
  o.Hash = "abc123";
  EXPECT_EQ(AesAssetBundleResource::GetEncryptedCachePath(), (dir.path() / "aa").string());
  EXPECT_EQ(AesAssetBundleResource::GetEncryptedAssetLocalPath("http://a/x", &o),
            (dir.path() / "aa" / "abc123").string());
  EXPECT_EQ(AesAssetBundleResource::GetEncryptedAssetLocalPath("other", &o),
            AesAssetBundleResource::GetEncryptedAssetLocalPath("http://a/x", &o));
  o.Hash = "";
  EXPECT_EQ(AesAssetBundleResource::GetEncryptedAssetLocalPath("x", &o), "");
  EXPECT_EQ(AesAssetBundleResource::GetEncryptedAssetLocalPath("x", nullptr), "");
  for (const char* bad : {"../x", "a/b", "..", "a\\b", "."}) {
    o.Hash = bad;
    EXPECT_THROW(AesAssetBundleResource::GetEncryptedAssetLocalPath("x", &o), std::invalid_argument) << bad;
  }
}

class CatalogNameCheckTest : public BundleFixture {};

TEST_F(CatalogNameCheckTest, BundleHashOrNameWithSeparatorOrDotsIsRefused) {
  struct Bad {
    nlohmann::json options;
    std::string message;
  };
  const std::vector<Bad> cases = {
      {{{"hash", "../../evil"}}, "bundle hash '../../evil' cannot be used in a path: it holds a path separator"},
      {{{"hash", "a/b"}}, "bundle hash 'a/b' cannot be used in a path: it holds a path separator"},
      {{{"hash", ".."}}, "bundle hash '..' cannot be used in a path: it holds \"..\""},
      {{{"hash", "x\\y"}}, "bundle hash 'x\\y' cannot be used in a path: it holds a path separator"},
      {{{"hash", "ok"}, {"bundleName", "../core"}}, "bundle name '../core' cannot be used in a path"},
      {{{"hash", "."}}, "bundle hash '.' cannot be used in a path: it names the folder itself"},
      {{{"hash", "ok"}, {"bundleName", "."}}, "bundle name '.' cannot be used in a path: it names the folder itself"},
      {{{"hash", "ok"}, {"bundleName", ""}}, "bundle name '' cannot be used in a path: it is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.dump());
    nlohmann::json options = c.options;
    if (!options.contains("bundleName")) options["bundleName"] = "core";
    nlohmann::json catalog = {{"formatVersion", 1},
                              {"locatorId", "MainContentCatalog"},
                              {"locations",
                               {{{"primaryKey", "core"},
                                 {"internalId", "http://127.0.0.1:1/core"},
                                 {"provider", "AesAssetBundleProvider"},
                                 {"type", "Bundle"},
                                 {"bundle", options}}}}};
    auto path = dataDir->path() / "bad_catalog.json";
    testing_support::WriteFile(path, catalog.dump());
    auto h = ContentSystem::LoadContentCatalogAsync(path.string());
    h.WaitForCompletion();
    EXPECT_EQ(h.Status(), AsyncOperationStatus::Failed);
    EXPECT_NE(h.ErrorMessage().find(c.message), std::string::npos) << h.ErrorMessage();
    EXPECT_NE(h.ErrorMessage().find("location 'core'"), std::string::npos) << h.ErrorMessage();
    EXPECT_TRUE(ContentSystem::ResourceLocators().empty());
    ContentSystem::Release(h);
  }
  // Nothing was written next to the data folders.
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(dataDir->path())) entries.push_back(e.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"bad_catalog.json"});
}

// The provider and its initializer.
class AesProviderTest : public BundleFixture {};

TEST_F(AesProviderTest, ReleaseCases) {
  AesAssetBundleProvider provider;
  EXPECT_EQ(provider.ProviderId(), "AesAssetBundleProvider");
  content::ResourceLocation loc("core", "http://host/X.bundle", provider.ProviderId(),
                                typeid(content::IAssetBundleResource));
  EXPECT_EQ(provider.GetDefaultType(loc), std::type_index(typeid(content::IAssetBundleResource)));
  try {
    provider.Release(nullptr, {});
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("location"), std::string::npos);
  }
  provider.Release(&loc, std::any(std::string("another type")));
  EXPECT_TRUE(logs->lines().empty());
  provider.Release(&loc, {});
  ASSERT_EQ(logs->lines().size(), 1u);
  EXPECT_EQ(logs->lines()[0].type, LogType::Warning);
  EXPECT_EQ(logs->lines()[0].message,
            "Releasing null asset bundle from location http://host/X.bundle.  This is an indication that the bundle "
            "failed to load.");
}

TEST_F(AesProviderTest, EnsureInitializedLogsOnlyOnSecondCall) {
  AesProviderInitializer::isInitialized = false;
  AesProviderInitializer::EnsureInitialized();
  EXPECT_TRUE(AesProviderInitializer::isInitialized);
  EXPECT_TRUE(logs->lines().empty());
  EXPECT_EQ(ContentSystem::ResourceManagerOrNull(), nullptr);  // nothing added to the content system
  AesProviderInitializer::EnsureInitialized();
  ASSERT_EQ(logs->lines().size(), 1u);
  EXPECT_EQ(logs->lines()[0].type, LogType::Log);
  EXPECT_EQ(logs->lines()[0].message, "[AesProviderInitializer] 已经初始化了");
}

TEST_F(AesProviderTest, RegistrationRoutineAddsProviderOnce) {
  AesProviderInitializer::isInitialized = false;
  LoadCatalog("unused", {});  // the catalog names the provider: it is there already
  AesProviderInitializer::RegisterProvider();
  EXPECT_TRUE(logs->Contains("[AesProviderInitializer] AesAssetBundleProvider already registered"));
  EXPECT_TRUE(logs->Contains("[AesProviderInitializer] Initialization complete"));
  EXPECT_TRUE(AesProviderInitializer::isInitialized);

  ContentSystem::Shutdown();
  AesProviderInitializer::isInitialized = false;
  ContentSystem::GetResourceManager();
  logs->Clear();
  AesProviderInitializer::RegisterProvider();
  EXPECT_TRUE(
      logs->Contains("[AesProviderInitializer] AesAssetBundleProvider successfully registered. Total providers: 2"));
  AesProviderInitializer::RegisterProvider();
  EXPECT_TRUE(logs->Contains("[AesProviderInitializer] 已经初始化了"));
}

}  // namespace
