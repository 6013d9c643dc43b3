// The local content endpoint: files under a prefix, refused paths, and its faults; an encrypted
// bundle download that recovers from an injected failure; and, on the devserver's own server,
// ranges as HTTP defines them, files read as they are sent, and sockets that send at once.
#include "ContentServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "DevServer.h"
#include "bundle_test_support.h"
#include "common/RawHttp.h"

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
  for (const std::string& p :
       {climb, std::string("/Zentra21/%2e%2e/secret.txt"), std::string("/Zentra21/Android\\..\\..\\x")}) {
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
  for (const char* p :
       {"/Zentra21/Android/passwd-link", "/Zentra21/Android/outside-dir/secret.txt", "/Zentra21/Android/dangling"}) {
    auto req = Get(p);
    EXPECT_EQ(req->responseCode(), 404) << p;
    EXPECT_EQ(req->downloadHandler()->text().find("must not"), std::string::npos) << p;
  }
  EXPECT_EQ(Get("/Zentra21/Android/inner-link")->downloadHandler()->text(), "7\n");

  // A root that is itself a link is followed once: what lies inside its target is served.
  httplib::Server linked;
  fs::create_directory_symlink(root.path(), outside.path() / "root-link");
  devserver::ContentServerOptions linkedOptions{
      .root = (outside.path() / "root-link").string(), .prefix = "/Zentra21", .faults = nullptr};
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

  auto ok =
      post({{"status", 503}, {"count", 1}, {"delaySeconds", 0.01}, {"stallAfterBytes", 0}, {"dropConnection", false}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200) << ok->body;
  EXPECT_EQ(Get(path)->responseCode(), 503);
  EXPECT_EQ(Get(path)->responseCode(), 200);
}

// The endpoint as the devserver executable serves it: on a DevServer, beside the backend's routes
// (small body limits, so that httplib's own refusal of a body is quick to reach).
class LocalEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::WriteFile(root.path() / "f.bin", kTwenty);
    testing_support::WriteFile(root.path() / "empty.bin", "");
    faults = std::make_shared<devserver::ContentFaults>();
    server = std::make_unique<devserver::DevServer>(
        devserver::DevServerOptions{.port = 0,
                                    .store = {.databasePath = ":memory:", .titleId = "T1", .contentRoot = ""},
                                    .limits = {.maxBodyBytes = 1000, .maxBlobBytes = 1000}});
    devserver::RegisterBackendRoutes(server->http(), server->backend());
    devserver::RegisterContentRoutes(server->http(), {.root = root.str(), .prefix = "/Zentra21", .faults = faults});
    server->Start();
  }
  void TearDown() override {
    faults->Stop();
    server->Stop();
  }

  static constexpr const char* kTwenty = "abcdefghijklmnopqrst";
  testing_support::TempDir root{"bootlayer-content-root"};
  std::shared_ptr<devserver::ContentFaults> faults;
  std::unique_ptr<devserver::DevServer> server;
};

// A start past the end is unsatisfiable, an end past the end is clipped, and a header that does
// not parse (or names another unit) is ignored; suffix, open and single-byte ranges as ever.
TEST_F(LocalEndpointTest, RangesAreAnsweredAsHttpDefinesThem) {
  struct Case {
    const char* path;
    const char* range;  // nullptr: none
    int status;
    const char* contentRange;  // "": none
    std::string body;
  } cases[] = {
      {"/Zentra21/f.bin", nullptr, 200, "", kTwenty},
      {"/Zentra21/f.bin", "bytes=20-", 416, "bytes */20", ""},
      {"/Zentra21/f.bin", "bytes=100-200", 416, "bytes */20", ""},
      {"/Zentra21/f.bin", "bytes=-0", 416, "bytes */20", ""},
      {"/Zentra21/f.bin", "bytes=99999999999999999999999-", 416, "bytes */20", ""},
      {"/Zentra21/f.bin", "bytes=5-100", 206, "bytes 5-19/20", "fghijklmnopqrst"},
      {"/Zentra21/f.bin", "bytes=0-99999999999999999999999", 206, "bytes 0-19/20", kTwenty},
      {"/Zentra21/f.bin", "bytes=19-25", 206, "bytes 19-19/20", "t"},
      {"/Zentra21/f.bin", "garbage", 200, "", kTwenty},
      {"/Zentra21/f.bin", "bytes=abc", 200, "", kTwenty},
      {"/Zentra21/f.bin", "items=0-1", 200, "", kTwenty},
      {"/Zentra21/f.bin", "bytes=5-3", 200, "", kTwenty},
      {"/Zentra21/f.bin", "bytes=0-1,5-3", 200, "", kTwenty},
      {"/Zentra21/f.bin", "bytes=--1", 200, "", kTwenty},
      {"/Zentra21/f.bin", "bytes=", 200, "", kTwenty},
      {"/Zentra21/f.bin", "bytes = 0-1", 200, "", kTwenty},
      {"/Zentra21/f.bin", "bytes=-5", 206, "bytes 15-19/20", "pqrst"},
      {"/Zentra21/f.bin", "bytes=-50", 206, "bytes 0-19/20", kTwenty},
      {"/Zentra21/f.bin", "bytes=5-", 206, "bytes 5-19/20", "fghijklmnopqrst"},
      {"/Zentra21/f.bin", "bytes=3-3", 206, "bytes 3-3/20", "d"},
      {"/Zentra21/f.bin", "Bytes=0-1", 206, "bytes 0-1/20", "ab"},
      {"/Zentra21/f.bin", "bytes=0-1, 30-40", 206, "bytes 0-1/20", "ab"},  // the satisfiable one only
      {"/Zentra21/empty.bin", "bytes=0-", 416, "bytes */0", ""},
      {"/Zentra21/empty.bin", "bytes=-5", 200, "", ""},
      {"/Zentra21/empty.bin", "garbage", 200, "", ""},
      {"/Zentra21/none.bin", "garbage", 404, "", "not found"},
      {"/Zentra21/none.bin", "bytes=0-1", 404, "", "not found"},
  };
  httplib::Client client("127.0.0.1", server->port());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " Range: " + (c.range ? c.range : "(none)"));
    httplib::Headers headers;
    if (c.range) headers.emplace("Range", c.range);
    auto res = client.Get(c.path, headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
    EXPECT_EQ(res->body, c.body);
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(c.body.size()));
  }
  // Ranges are for GET: a HEAD tells the whole file's length.
  auto head = client.Head("/Zentra21/f.bin", {{"Range", "bytes=0-1"}});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "20");
  // The files have no validator, so none given in If-Range matches: the whole file.
  auto ifRange = client.Get("/Zentra21/f.bin", {{"Range", "bytes=0-1"}, {"If-Range", "\"v1\""}});
  ASSERT_TRUE(ifRange);
  EXPECT_EQ(ifRange->status, 200);
  EXPECT_EQ(ifRange->body, kTwenty);
}

TEST_F(LocalEndpointTest, SeveralRangesAnswerOnePartEachWithTheFilesLength) {
  httplib::Client client("127.0.0.1", server->port());
  auto res = client.Get("/Zentra21/f.bin", {{"Range", "bytes=0-1,4-5, 18-100"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 206);
  const std::string type = res->get_header_value("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
  const std::string b = type.substr(prefix.size());
  auto part = [&](const char* range, const char* bytes) {
    return "--" + b + "\r\nContent-Type: application/octet-stream\r\nContent-Range: " + range + "\r\n\r\n" + bytes +
           "\r\n";
  };
  EXPECT_EQ(res->body, part("bytes 0-1/20", "ab") + part("bytes 4-5/20", "ef") + part("bytes 18-19/20", "st") + "--" +
                           b + "--\r\n");
  EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));
}

// The content endpoint's answer to a Range header httplib cannot parse and the backend's answer to
// a body httplib refuses both come from error handlers of the one server: each keeps its own.
TEST_F(LocalEndpointTest, ContentAndBackendKeepTheirErrorAnswersOnOneServer) {
  httplib::Client client("127.0.0.1", server->port());
  auto ignored = client.Get("/Zentra21/f.bin", {{"Range", "garbage"}});
  ASSERT_TRUE(ignored);
  EXPECT_EQ(ignored->status, 200);
  EXPECT_EQ(ignored->body, kTwenty);
  EXPECT_EQ(faults->RequestCount("/Zentra21/f.bin"), 1u);

  // Without a length, the body is read up to the largest limit and refused by httplib. The request
  // (one send, under 4 KiB) is taken whole by the server's first read: the refusal reads no further
  // and closes, and bytes still unread then would turn the close into a reset that can drop the answer.
  const std::string json = R"({"customId": ")" + std::string(2000, 'c') + R"("})";
  char size[32];
  std::snprintf(size, sizeof size, "%zx", json.size());
  const int fd = testing_support::ConnectLoopback(server->port());
  ASSERT_GE(fd, 0);
  const std::string refused = testing_support::ExchangeRaw(
      fd, std::string("POST /api/auth/custom-id/sign-in HTTP/1.1\r\nHost: x\r\n") +
              "X-Bootlayer-Title: T1\r\nTransfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + json + "\r\n0\r\n\r\n");
  ::close(fd);
  EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 413") << refused.substr(0, 200);
  auto body = nlohmann::json::parse(refused.substr(refused.find("\r\n\r\n") + 4), nullptr, false);
  EXPECT_EQ(body.value("/error/code"_json_pointer, 0), 1012) << refused.substr(0, 300);

  // A malformed Range on a path that is not content stays httplib's answer.
  auto other = client.Get("/Other/f.bin", {{"Range", "garbage"}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 416);
}

// The answer reads its file as it goes out, a chunk at a time, rather than holding all of it: with
// the client not reading, bytes changed at the far end of a big file after the answer began are
// the ones that arrive. (Loopback buffers hold a few MiB; the file is far larger.)
TEST_F(LocalEndpointTest, FilesAreReadAsTheyAreSent) {
  constexpr size_t kSize = size_t{64} << 20;
  const fs::path file = root.path() / "big.bundle";
  testing_support::WriteFile(file, std::string(kSize, 'o'));
  const int fd = testing_support::ConnectLoopback(server->port());
  ASSERT_GE(fd, 0);
  const std::string request = "GET /Zentra21/big.bundle HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string head, last;
  size_t received = 0;  // of the body
  bool changed = false;
  char buffer[1 << 16];
  while (received < kSize) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    std::string_view chunk(buffer, static_cast<size_t>(n));
    if (!changed) {  // the answer has begun
      std::fstream inPlace(file, std::ios::in | std::ios::out | std::ios::binary);
      inPlace.seekp(static_cast<std::streamoff>(kSize - 4));
      inPlace.write("new!", 4);
      changed = true;
    }
    if (head.find("\r\n\r\n") == std::string::npos) {
      const size_t before = head.size();
      head.append(chunk);
      const size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      chunk.remove_prefix(end + 4 - before);
      head.resize(end + 4);
    }
    received += chunk.size();
    last.append(chunk.substr(chunk.size() > 4 ? chunk.size() - 4 : 0));
    if (last.size() > 4) last.erase(0, last.size() - 4);
  }
  ::close(fd);
  EXPECT_NE(head.find("Content-Length: " + std::to_string(kSize)), std::string::npos) << head;
  ASSERT_EQ(received, kSize);
  EXPECT_EQ(last, "new!");
}

// Answers go out at once on kept-alive connections: the accepted sockets, of the content endpoint
// and of the backend alike, have TCP_NODELAY (else each answer's body waits for the client's
// delayed acknowledgement of its headers).
TEST_F(LocalEndpointTest, AcceptedSocketsSendWithoutDelay) {
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"content", "GET /Zentra21/f.bin HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"backend",
       "POST /api/auth/custom-id/sign-in HTTP/1.1\r\nHost: x\r\nX-Bootlayer-Title: T1\r\n"
       "Content-Type: application/json\r\nContent-Length: 46\r\n\r\n"
       R"({"customId": "nodelay", "createAccount": true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = testing_support::ConnectLoopback(server->port());
    ASSERT_GE(fd, 0);
    sockaddr_in mine{};
    socklen_t length = sizeof mine;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length), 0);
    const std::string answer = testing_support::ExchangeRaw(fd, c.request);
    EXPECT_EQ(answer.substr(0, 9), "HTTP/1.1 ") << answer;
    // The server's end of this connection, found among this process's sockets by its two ports.
    int nodelay = -1, found = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      const int s = std::atoi(e.path().filename().c_str());
      sockaddr_in local{}, peer{};
      socklen_t ll = sizeof local, pl = sizeof peer;
      if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || local.sin_family != AF_INET) continue;
      if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
      if (ntohs(local.sin_port) != server->port() || peer.sin_port != mine.sin_port) continue;
      socklen_t ol = sizeof nodelay;
      ASSERT_EQ(::getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &nodelay, &ol), 0);
      ++found;
    }
    ::close(fd);
    ASSERT_EQ(found, 1);
    EXPECT_NE(nodelay, 0);
  }
}

}  // namespace
