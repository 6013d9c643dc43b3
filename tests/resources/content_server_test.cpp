// The local content endpoint: files under a prefix, refused paths, and its faults; and an
// encrypted bundle download that recovers from an injected failure.
#include "ContentServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "bundle_test_support.h"

using namespace bundle_tests;
using content::AsyncOperationStatus;
using content::ContentSystem;
using devserver::ContentFault;
namespace fs = std::filesystem;

namespace {

// A client on a plain socket that sends one GET, reads until `bodyBytes` of the answer's body
// arrived (or nothing when 0), and then goes away.
void GetAndHangUp(int port, const std::string& path, size_t bodyBytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string got;
  char buf[4096];
  while (bodyBytes > 0) {
    size_t head = got.find("\r\n\r\n");
    if (head != std::string::npos && got.size() - head - 4 >= bodyBytes) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << "the answer ended early: " << got;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
}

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
    devserver::RegisterContentAdminRoutes(server, options.faults);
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
  LoadCatalog("{ResourceInfo.BaseUrl}/Android/core.bundle", {{"hash", bundleHash}});
  auto h = ContentSystem::LoadAssetAsync("GameDataFile");
  ASSERT_TRUE(StepUntilNet([&] { return h.IsDone(); }));
  ASSERT_EQ(h.Status(), AsyncOperationStatus::Succeeded) << h.ErrorMessage();
  EXPECT_EQ(h.Result()->text, "game code bytes");
  EXPECT_EQ(options.faults->RequestCount(path), 2u);
  EXPECT_TRUE(logs->Contains(engine::LogType::Log, "Web request failed to load from cache."));
  EXPECT_EQ(testing_support::ReadFile(CacheFile(bundleHash)), Text(encrypted));
  ContentSystem::Release(h);
}

TEST_F(ContentServerTest, LinksAreServedOnlyWhenTheirTargetLiesInsideTheRoot) {
  fs::create_symlink(outside.path() / "secret.txt", root.path() / "Android" / "passwd-link");
  fs::create_directory_symlink(outside.path(), root.path() / "Android" / "outside-dir");
  fs::create_symlink(root.path() / "Android" / "res_version.txt", root.path() / "Android" / "inner-link");
  fs::create_symlink(root.path() / "Android" / "nowhere", root.path() / "Android" / "dangling");
  for (const char* p : {"/Zentra21/Android/passwd-link", "/Zentra21/Android/outside-dir/secret.txt", "/Zentra21/Android/dangling"}) {
    auto req = Get(p);
    EXPECT_EQ(req->responseCode(), 404) << p;
    EXPECT_EQ(req->downloadHandler()->text().find("must not"), std::string::npos) << p;
  }
  EXPECT_EQ(Get("/Zentra21/Android/inner-link")->downloadHandler()->text(), "7\n");

  // A root that is itself a link is followed once: what lies inside its target is served.
  httplib::Server linked;
  fs::create_directory_symlink(root.path(), outside.path() / "root-link");
  devserver::ContentServerOptions linkedOptions{.root = (outside.path() / "root-link").string(), .prefix = "/Zentra21", .faults = nullptr};
  devserver::RegisterContentRoutes(linked, linkedOptions);
  int linkedPort = linked.bind_to_any_port("127.0.0.1");
  std::thread t([&] { linked.listen_after_bind(); });
  while (!linked.is_running()) std::this_thread::yield();
  httplib::Client client("127.0.0.1", linkedPort);
  auto ok = client.Get("/Zentra21/Android/res_version.txt");
  auto escaped = client.Get("/Zentra21/Android/passwd-link");
  linked.stop();
  t.join();
  ASSERT_TRUE(ok && escaped);
  EXPECT_EQ(ok->body, "7\n");
  EXPECT_EQ(escaped->status, 404);
}

TEST_F(ContentServerTest, TooManyRangesAreRefused) {
  const std::string file(20000, 'r');
  testing_support::WriteFile(root.path() / "Android" / "big.bin", file);
  httplib::Client client("127.0.0.1", port);
  auto ranges = [](int n) {
    std::string r = "bytes=0-";
    for (int i = 1; i < n; ++i) r += ",0-";
    return r;
  };
  auto many = client.Get("/Zentra21/Android/big.bin", {{"Range", ranges(100)}});
  ASSERT_TRUE(many);
  EXPECT_EQ(many->status, 416);
  EXPECT_LT(many->body.size(), 1000u);
  EXPECT_EQ(many->get_header_value("Content-Range"), "bytes */20000");

  auto one = client.Get("/Zentra21/Android/big.bin", {{"Range", "bytes=10-19"}});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->status, 206);
  EXPECT_EQ(one->body, file.substr(10, 10));
  auto eight = client.Get("/Zentra21/Android/big.bin", {{"Range", ranges(8)}});
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->status, 206);
}

// Clients that hang up while their answer is delayed or stalled free their worker at once: with
// two workers, two such clients must not keep a third request waiting.
TEST_F(ContentServerTest, DelayedOrStalledAnswerEndsWhenTheClientGoes) {
  httplib::Server small;
  small.new_task_queue = [] { return new httplib::ThreadPool(2); };
  devserver::RegisterContentRoutes(small, options);
  int smallPort = small.bind_to_any_port("127.0.0.1");
  std::thread t([&] { small.listen_after_bind(); });
  while (!small.is_running()) std::this_thread::yield();
  struct Stopper {
    devserver::ContentFaults& faults;
    httplib::Server& server;
    std::thread& thread;
    ~Stopper() {
      faults.Stop();
      server.stop();
      thread.join();
    }
  } stopper{*options.faults, small, t};

  const std::string path = "/Zentra21/Android/core.bundle";
  struct Case {
    const char* name;
    ContentFault fault;
    size_t bodyBytes;  // read before hanging up
  } cases[] = {
      {"stall", {.stallAfterBytes = 16}, 16},
      {"delay", {.delaySeconds = 60}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    options.faults->Set(path, c.fault);
    GetAndHangUp(smallPort, path, c.bodyBytes);
    GetAndHangUp(smallPort, path, c.bodyBytes);
    httplib::Client client("127.0.0.1", smallPort);
    client.set_read_timeout(10, 0);
    auto res = client.Get("/Zentra21/Android/res_version.txt");
    ASSERT_TRUE(res) << "no worker answered";
    EXPECT_EQ(res->body, "7\n");
    options.faults->Clear(path);
  }
}

// The fault endpoint refuses what it cannot carry out as asked (as the backend's does), with a
// 400 that says why, and sets nothing.
TEST_F(ContentServerTest, ContentFaultEndpointValidatesItsFields) {
  const std::string path = "/Zentra21/Android/res_version.txt";
  httplib::Client client("127.0.0.1", port);
  auto post = [&](nlohmann::json body) {
    if (!body.contains("path")) body["path"] = path;
    return client.Post("/admin/content-faults", body.dump(), "application/json");
  };
  struct Case {
    nlohmann::json body;
    const char* message;
  } cases[] = {
      {{{"status", 99999}}, "status must be 0 (none) or 100 to 599"},
      {{{"status", -5}}, "status must be 0 (none) or 100 to 599"},
      {{{"status", 99}}, "status must be 0 (none) or 100 to 599"},
      {{{"status", "500"}}, "status must be 0 (none) or 100 to 599"},
      {{{"status", 500.5}}, "status must be 0 (none) or 100 to 599"},
      {{{"delaySeconds", 1e10}}, "delaySeconds must be 0 to 60"},
      {{{"delaySeconds", -1}}, "delaySeconds must be 0 to 60"},
      {{{"delaySeconds", "1"}}, "delaySeconds must be 0 to 60"},
      {{{"count", 0}}, "count must be positive or -1"},
      {{{"count", -2}}, "count must be positive or -1"},
      {{{"count", 1e10}}, "count must be positive or -1"},
      {{{"stallAfterBytes", -1}}, "stallAfterBytes must be a whole number of bytes"},
      {{{"stallAfterBytes", 1.5}}, "stallAfterBytes must be a whole number of bytes"},
      {{{"dropConnection", "yes"}}, "dropConnection must be true or false"},
      {{{"path", 7}}, "missing \"path\""},
  };
  for (const auto& c : cases) {
    auto res = post(c.body);
    ASSERT_TRUE(res) << c.body.dump();
    EXPECT_EQ(res->status, 400) << c.body.dump();
    EXPECT_EQ(nlohmann::json::parse(res->body, nullptr, false).value("/error/message"_json_pointer, ""), c.message)
        << c.body.dump() << " -> " << res->body;
    EXPECT_EQ(Get(path)->responseCode(), 200) << c.body.dump();
  }

  auto ok = post({{"status", 503}, {"count", 1}, {"delaySeconds", 0.01}, {"stallAfterBytes", 0}, {"dropConnection", false}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200) << ok->body;
  EXPECT_EQ(Get(path)->responseCode(), 503);
  EXPECT_EQ(Get(path)->responseCode(), 200);
}

}  // namespace
