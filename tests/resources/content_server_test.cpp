// The local content endpoint: files under a prefix, refused paths, and its faults; and an
// encrypted bundle download that recovers from an injected failure.
#include "ContentServer.h"

#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "bundle_test_support.h"

using namespace bundle_tests;
using content::AsyncOperationStatus;
using content::ContentSystem;
using devserver::ContentFault;
namespace fs = std::filesystem;

namespace {

class ContentServerTest : public BundleFixture {
 protected:
  void SetUp() override {
    BundleFixture::SetUp();
    fs::create_directories(root.path() / "Android");
    testing_support::WriteFile(root.path() / "Android" / "core.bundle", Text(encrypted));
    testing_support::WriteFile(root.path() / "Android" / "res_version.txt", "7\n");
    testing_support::WriteFile(root.path() / "secret.txt", "outside the prefix? no: inside root");
    testing_support::WriteFile(outside.path() / "secret.txt", "must not be served");
    options.root = root.str();
    options.prefix = "/Zentra21";
    options.faults = std::make_shared<devserver::ContentFaults>();
    devserver::RegisterContentRoutes(server, options);
    server.set_keep_alive_timeout(1);
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  void TearDown() override {
    options.faults->Stop();
    server.stop();
    thread.join();
    BundleFixture::TearDown();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // GET through the engine's web request, stepping frames until done.
  std::shared_ptr<engine::WebRequest> Get(const std::string& path) {
    auto req = engine::WebRequest::Get(Url(path));
    auto op = req->SendWebRequest();
    EXPECT_TRUE(StepUntilNet([&] { return op->isDone(); }));
    return req;
  }

  testing_support::TempDir root{"bootlayer-content-root"};
  testing_support::TempDir outside{"bootlayer-outside"};
  devserver::ContentServerOptions options;
  httplib::Server server;
  int port = 0;
  std::thread thread;
};

TEST_F(ContentServerTest, ServesFilesBelowPrefixOnly) {
  auto ok = Get("/Zentra21/Android/res_version.txt");
  EXPECT_EQ(ok->result(), engine::WebRequestResult::Success);
  EXPECT_EQ(ok->downloadHandler()->text(), "7\n");
  auto bundle = Get("/Zentra21/Android/core.bundle");
  EXPECT_EQ(bundle->downloadHandler()->data(), encrypted);
  EXPECT_EQ(Get("/Zentra21/Android/none.bundle")->responseCode(), 404);
  EXPECT_EQ(Get("/Zentra21/Android")->responseCode(), 404);  // a folder
  EXPECT_EQ(Get("/Other/Android/res_version.txt")->responseCode(), 404);

  // Paths that climb out of the root are refused, whatever the client does with dot segments.
  httplib::Client client("127.0.0.1", port);
  std::string climb = "/Zentra21/../" + fs::relative(outside.path(), root.path()).string() + "/secret.txt";
  for (const std::string& p : {climb, std::string("/Zentra21/%2e%2e/secret.txt"), std::string("/Zentra21/Android\\..\\..\\x")}) {
    auto res = client.Get(p.c_str());
    ASSERT_TRUE(res) << p;
    EXPECT_EQ(res->status, 400) << p;
    EXPECT_EQ(res->body.find("must not"), std::string::npos);
  }
}

TEST_F(ContentServerTest, FaultsApplyPerPathAndCountDown) {
  const std::string path = "/Zentra21/Android/res_version.txt";
  options.faults->Set(path, {.status = 500, .count = 2});
  EXPECT_EQ(Get(path)->responseCode(), 500);
  EXPECT_EQ(Get(path)->responseCode(), 500);
  EXPECT_EQ(Get(path)->responseCode(), 200);
  EXPECT_EQ(options.faults->RequestCount(path), 3u);

  // Until cleared: a client may retry a dropped keep-alive connection once on its own.
  options.faults->Set(path, {.dropConnection = true});
  auto dropped = Get(path);
  EXPECT_EQ(dropped->result(), engine::WebRequestResult::ConnectionError);
  options.faults->Clear(path);
  EXPECT_EQ(Get(path)->result(), engine::WebRequestResult::Success);

  options.faults->Set(path, {.delaySeconds = 0.2, .count = 1});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Get(path)->downloadHandler()->text(), "7\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

  const std::string big = "/Zentra21/Android/core.bundle";
  options.faults->Set(big, {.stallAfterBytes = 16, .count = 1});
  auto req = engine::WebRequest::Get(Url(big));
  auto op = req->SendWebRequest();
  ASSERT_TRUE(StepUntilNet([&] { return req->downloadedBytes() == 16; }));
  StepFrames(3);
  EXPECT_FALSE(op->isDone());
  req->Abort();
  ASSERT_TRUE(StepUntilNet([&] { return op->isDone(); }));
  EXPECT_EQ(req->error(), "Request aborted");
}

TEST_F(ContentServerTest, EncryptedBundleDownloadRecoversFromInjectedFailure) {
  const std::string path = "/Zentra21/Android/core.bundle";
  options.faults->Set(path, {.status = 500, .count = 1});
  ContentSystem::RegisterStaticText("ResourceInfo.BaseUrl", [this] { return Url("/Zentra21"); });
  LoadCatalog("{ResourceInfo.BaseUrl}/Android/core.bundle", {{"hash", "h1"}});
  auto h = ContentSystem::LoadAssetAsync("GameDataFile");
  ASSERT_TRUE(StepUntilNet([&] { return h.IsDone(); }));
  ASSERT_EQ(h.Status(), AsyncOperationStatus::Succeeded) << h.ErrorMessage();
  EXPECT_EQ(h.Result()->text, "game code bytes");
  EXPECT_EQ(options.faults->RequestCount(path), 2u);
  EXPECT_TRUE(logs->Contains(engine::LogType::Log, "Web request failed to load from cache."));
  EXPECT_EQ(testing_support::ReadFile(CacheFile("h1")), Text(encrypted));
  ContentSystem::Release(h);
}

}  // namespace
