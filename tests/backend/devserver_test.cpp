// The local backend keeps the promises of the platform's backend: Private data for its owner only,
// request limits answered 413 in the error shape, one transaction per change, 400 for fields of
// the wrong type, upload addresses on its own address, and sessions and pending uploads that
// expire.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>
#include <httplib.h>

#include "BackendFixture.h"
#include "DevServerProcess.h"

using namespace backend_test;

namespace {

// Sends raw bytes to 127.0.0.1:port and reads the answer until the server closes the connection
// or a whole answer (headers and a Content-Length body) has arrived.
std::string RawExchange(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return {};
  }
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  char buffer[4096];
  while (true) {
    auto head = answer.find("\r\n\r\n");
    if (head != std::string::npos) {
      auto at = answer.find("Content-Length: ");
      if (at != std::string::npos && at < head &&
          answer.size() >= head + 4 + std::stoul(answer.substr(at + 16)))
        break;
    }
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

int StatusOf(const std::string& answer) { return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0; }
nlohmann::json BodyOf(const std::string& answer) {
  auto head = answer.find("\r\n\r\n");
  return head == std::string::npos ? nlohmann::json() : nlohmann::json::parse(answer.substr(head + 4), nullptr, false);
}

// A local backend of its own, with a clock the test moves and small upload limits.
class LocalBackendTest : public ::testing::Test {
 protected:
  static constexpr size_t kBlobLimit = 1000;
  void SetUp() override {
    server = std::make_unique<devserver::DevServer>(devserver::DevServerOptions{
        .port = 0,
        .store = {.titleId = kTitle, .clock = [this] { return start + std::chrono::seconds(offset.load()); }},
        .limits = {.maxBlobBytes = kBlobLimit}});
    devserver::RegisterBackendRoutes(server->http(), server->backend());
    server->Start();
    http = std::make_unique<httplib::Client>("127.0.0.1", server->port());
  }
  void TearDown() override { server->Stop(); }

  // Signs in with a custom identifier; returns {player id, session}.
  std::pair<std::string, std::string> SignIn(const std::string& customId) {
    auto j = Post("/api/auth/custom-id/sign-in", {{"customId", customId}, {"createAccount", true}});
    return {j.value("playerId", ""), j.value("sessionToken", "")};
  }
  // Posts an operation; `status` receives the HTTP status.
  nlohmann::json Post(const std::string& path, const nlohmann::json& body, const std::string& session = "",
                      int* status = nullptr) {
    httplib::Headers headers = {{"X-Bootlayer-Title", kTitle}};
    if (!session.empty()) headers.emplace("X-Bootlayer-Session", session);
    auto res = http->Post(path.c_str(), headers, body.dump(), "application/json");
    if (status) *status = res ? res->status : 0;
    return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
  }
  nlohmann::json Entity(const std::string& player) {
    return {{"id", server->store().EntityOf(player)}, {"type", "title_player_account"}};
  }

  std::chrono::system_clock::time_point start = std::chrono::system_clock::now();
  std::atomic<int64_t> offset{0};
  std::unique_ptr<devserver::DevServer> server;
  std::unique_ptr<httplib::Client> http;
};

TEST_F(LocalBackendTest, PrivateDataIsReadOnlyWithItsOwnersSession) {
  auto [owner, ownerSession] = SignIn("owner");
  auto [other, otherSession] = SignIn("other");
  for (const char* scope : {"player", "publisher"}) {
    SCOPED_TRACE(scope);
    const std::string base = std::string("/api/") + scope + "/data/";
    Post(base + "update", {{"data", {{"secret", "s"}}}}, ownerSession);  // Private by default
    Post(base + "update", {{"data", {{"shown", "p"}}}, {"permission", "Public"}}, ownerSession);
    auto own = Post(base + "get", {{"playerId", owner}}, ownerSession);
    EXPECT_EQ(own["data"].size(), 2u) << own.dump();
    auto foreign = Post(base + "get", {{"playerId", owner}}, otherSession);
    ASSERT_TRUE(foreign["data"].is_object()) << foreign.dump();
    EXPECT_FALSE(foreign["data"].contains("secret"));
    EXPECT_EQ(foreign["data"]["shown"]["value"], "p");
    auto named = Post(base + "get", {{"playerId", owner}, {"keys", {"secret"}}}, otherSession);
    EXPECT_TRUE(named["data"].empty()) << named.dump();
  }
}

TEST_F(LocalBackendTest, IdentifiersAndKeysOverTheLimitAre413) {
  auto [player, session] = SignIn("limits");
  const std::string atLimit(devserver::kMaxNameBytes, 'k'), over(devserver::kMaxNameBytes + 1, 'k');
  struct Case {
    const char* field;
    const char* path;
    std::function<nlohmann::json(const std::string&)> body;
  };
  const Case cases[] = {
      {"customId", "/api/auth/custom-id/sign-in",
       [](const std::string& v) { return nlohmann::json{{"customId", v}, {"createAccount", true}}; }},
      {"data", "/api/player/data/update", [](const std::string& v) { return nlohmann::json{{"data", {{v, "x"}}}}; }},
      {"keysToRemove", "/api/player/data/update",
       [](const std::string& v) { return nlohmann::json{{"keysToRemove", {v}}}; }},
      {"keys", "/api/player/data/get",
       [&](const std::string& v) { return nlohmann::json{{"playerId", player}, {"keys", {v}}}; }},
      {"eventName", "/api/events/write", [](const std::string& v) { return nlohmann::json{{"eventName", v}}; }},
      {"fileNames", "/api/files/upload/abort",
       [&](const std::string& v) { return nlohmann::json{{"entity", Entity(player)}, {"fileNames", {v}}}; }},
      {"objects", "/api/entity/objects/set",
       [&](const std::string& v) {
         return nlohmann::json{{"entity", Entity(player)}, {"objects", {{{"objectName", v}, {"dataObject", 1}}}}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    int status = 0;
    Post(c.path, c.body(atLimit), session, &status);
    EXPECT_EQ(status, 200);
    auto j = Post(c.path, c.body(over), session, &status);
    EXPECT_EQ(status, 413);
    EXPECT_EQ(j["error"]["code"], 1012) << j.dump();
    EXPECT_EQ(j["error"]["name"], "RequestTooLarge");
    EXPECT_EQ(j["error"]["details"][c.field], nlohmann::json::array({"must be at most 128 bytes"}));
  }
}

TEST_F(LocalBackendTest, BodiesAndBlobsOverTheLimitAre413BeforeTheyAreRead) {
  auto [player, session] = SignIn("bodies");
  // A 150 MB sign-in announced by its length: refused from the headers, nothing read or created.
  auto announced = RawExchange(server->port(),
                               "POST /api/auth/custom-id/sign-in HTTP/1.1\r\nHost: x\r\nX-Bootlayer-Title: " +
                                   std::string(kTitle) + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(150u << 20) + "\r\n\r\n{\"customId\": \"");
  EXPECT_EQ(StatusOf(announced), 413) << announced;
  EXPECT_EQ(BodyOf(announced)["error"]["name"], "RequestTooLarge") << announced;
  EXPECT_EQ(BodyOf(announced)["error"]["message"], "The request body is larger than the limit of 1048576 bytes");

  // The same without a length (chunked): read up to the largest limit, then refused.
  std::string json = R"({"customId": ")" + std::string(size_t{2} << 20, 'c') + R"(", "createAccount": true})";
  char size[32];
  std::snprintf(size, sizeof size, "%zx", json.size());
  auto chunked = RawExchange(server->port(), "POST /api/auth/custom-id/sign-in HTTP/1.1\r\nHost: x\r\nX-Bootlayer-Title: " +
                                                 std::string(kTitle) + "\r\nTransfer-Encoding: chunked\r\n\r\n" + size +
                                                 "\r\n" + json + "\r\n0\r\n\r\n");
  EXPECT_EQ(StatusOf(chunked), 413) << chunked.substr(0, 200);
  EXPECT_EQ(BodyOf(chunked)["error"]["code"], 1012);
  EXPECT_FALSE(server->store().PlayerOfCustomId(std::string(size_t{2} << 20, 'c')));

  // Upload bytes: up to the blob limit (set to 1000 bytes here).
  auto init = Post("/api/files/upload/initiate", {{"entity", Entity(player)}, {"fileNames", {"f"}}}, session);
  std::string url = init["uploadDetails"][0]["uploadUrl"];
  std::string path = url.substr(url.find("/blob/"));
  auto tooMany = http->Put(path.c_str(), std::string(kBlobLimit + 1, 'b'), "application/octet-stream");
  ASSERT_TRUE(tooMany);
  EXPECT_EQ(tooMany->status, 413);
  EXPECT_EQ(nlohmann::json::parse(tooMany->body)["error"]["message"],
            "The request body is larger than the limit of 1000 bytes");
  httplib::Client fresh("127.0.0.1", server->port());
  auto fits = fresh.Put(path.c_str(), std::string(kBlobLimit, 'b'), "application/octet-stream");
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->status, 200);
}

TEST_F(LocalBackendTest, RepeatedFileNamesAre400AndLeaveNothingPending) {
  auto [player, session] = SignIn("dup");
  int status = 0;
  auto j = Post("/api/files/upload/initiate", {{"entity", Entity(player)}, {"fileNames", {"dup", "dup"}}}, session,
                &status);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(j["error"]["name"], "InvalidParams") << j.dump();
  EXPECT_EQ(j["error"]["details"]["fileNames"], nlohmann::json::array({"must not name a file twice"}));
  EXPECT_TRUE(server->store().PendingUploads(server->store().EntityOf(player)).empty());
  Post("/api/files/upload/initiate", {{"entity", Entity(player)}, {"fileNames", {"dup"}}}, session, &status);
  EXPECT_EQ(status, 200);  // not 1350
}

TEST_F(LocalBackendTest, FieldsOfTheWrongTypeAre400NeverAnInternalError) {
  auto [player, session] = SignIn("types");
  const std::pair<const char*, nlohmann::json> cases[] = {
      {"/api/player/profile/get", {{"playerId", player}, {"constraints", {{"showLocations", "yes"}}}}},
      {"/api/player/profile/get", {{"playerId", player}, {"constraints", "all"}}},
      {"/api/player/profile/get", {{"playerId", 7}}},
      {"/api/auth/custom-id/sign-in", {{"customId", "x"}, {"createAccount", "yes"}}},
      {"/api/account/custom-id/link", {{"customId", "x"}, {"forceLink", "yes"}}},
      {"/api/player/data/get", {{"playerId", player}, {"keys", "k"}}},
      {"/api/player/data/update", {{"data", {{"k", 5}}}}},
      {"/api/player/data/update", {{"data", {"k"}}}},
      {"/api/player/data/update", {{"data", {{"k", "v"}}}, {"permission", 5}}},
      {"/api/events/write", {{"eventName", "e"}, {"body", "text"}}},
      {"/api/entity/objects/set", {{"entity", Entity(player)}, {"objects", {{{"objectName", 5}}}}}},
      {"/api/entity/objects/set", {{"entity", "me"}, {"objects", {{{"objectName", "o"}}}}}},
      {"/api/files/upload/initiate", {{"entity", Entity(player)}, {"fileNames", "f"}}},
      {"/api/account/display-name/update", {{"displayName", 12345}}},
  };
  for (const auto& [path, body] : cases) {
    SCOPED_TRACE(std::string(path) + " " + body.dump());
    int status = 0;
    auto j = Post(path, body, session, &status);
    EXPECT_EQ(status, 400);
    EXPECT_EQ(j["error"]["code"], 1004) << j.dump();
    EXPECT_EQ(j["error"]["message"], "Invalid input parameters");
  }
}

TEST_F(LocalBackendTest, BodiesNestedPastTheLimitAre400AndTheServerStaysUp) {
  auto [player, session] = SignIn("deep");
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  httplib::Headers headers = {{"X-Bootlayer-Title", kTitle}, {"X-Bootlayer-Session", session}};
  auto res = http->Post("/api/events/write", headers, R"({"eventName": "e", "body": {"x": )" + deep + "}}",
                        "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(nlohmann::json::parse(res->body, nullptr, false)["error"]["code"], 1000) << res->body;
  auto again = SignIn("deep");  // still serving
  EXPECT_EQ(again.first, player);
}

TEST_F(LocalBackendTest, UploadAddressesUseTheServersOwnAddress) {
  auto [player, session] = SignIn("host");
  auto res = http->Post("/api/files/upload/initiate",
                        {{"X-Bootlayer-Title", kTitle}, {"X-Bootlayer-Session", session}, {"Host", "attacker.example:80"}},
                        nlohmann::json{{"entity", Entity(player)}, {"fileNames", {"f"}}}.dump(), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  std::string url = nlohmann::json::parse(res->body)["uploadDetails"][0]["uploadUrl"];
  EXPECT_EQ(url.rfind(server->baseUrl() + "/blob/", 0), 0u) << url;
}

TEST_F(LocalBackendTest, SessionsExpireAfterADay) {
  auto [player, session] = SignIn("expiring");
  int status = 0;
  offset = 24 * 60 * 60 - 1;
  Post("/api/time/get", nlohmann::json::object(), session, &status);
  EXPECT_EQ(status, 200);
  offset = 24 * 60 * 60;
  auto j = Post("/api/time/get", nlohmann::json::object(), session, &status);
  EXPECT_EQ(status, 401);
  EXPECT_EQ(j["error"]["code"], 1002);
  EXPECT_EQ(j["error"]["message"], "The session is missing or has expired");
  auto [again, fresh] = SignIn("expiring");
  EXPECT_EQ(again, player);
  Post("/api/time/get", nlohmann::json::object(), fresh, &status);
  EXPECT_EQ(status, 200);
}

TEST_F(LocalBackendTest, PendingUploadsExpireAfterFifteenMinutes) {
  auto [player, session] = SignIn("pending");
  int status = 0;
  auto first = Post("/api/files/upload/initiate", {{"entity", Entity(player)}, {"fileNames", {"lost"}}}, session);
  std::string url = first["uploadDetails"][0]["uploadUrl"];
  offset = 15 * 60 - 1;
  auto blocked = Post("/api/files/upload/initiate", {{"entity", Entity(player)}, {"fileNames", {"next"}}}, session, &status);
  EXPECT_EQ(blocked["error"]["code"], 1350);
  offset = 15 * 60;
  EXPECT_TRUE(server->store().PendingUploads(server->store().EntityOf(player)).empty());
  auto late = http->Put(url.substr(url.find("/blob/")).c_str(), "late bytes", "application/octet-stream");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 404);
  auto finalize = Post("/api/files/upload/finalize", {{"entity", Entity(player)}, {"fileNames", {"lost"}}}, session);
  EXPECT_EQ(finalize["error"]["code"], 1009);
  Post("/api/files/upload/initiate", {{"entity", Entity(player)}, {"fileNames", {"next"}}}, session, &status);
  EXPECT_EQ(status, 200);
}

// The executable's command line.

// Runs devserver with these arguments to its end; {exit status, standard output}.
std::pair<int, std::string> RunToEnd(const std::string& args) {
  FILE* out = popen((DevServerExecutable() + " " + args + " 2>/dev/null").c_str(), "r");
  if (!out) return {-1, ""};
  std::string text;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  int raw = pclose(out);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text};
}

TEST(DevServerCommandLineTest, HelpListsEveryOptionAndAdminRouteOnStandardOutput) {
  auto [status, text] = RunToEnd("--help");
  EXPECT_EQ(status, 0);
  for (const char* item :
       {"--port N", "--port-file PATH", "--db PATH", "--title-id ID", "--content-root URL", "--content-dir DIR",
        "--workers N", "--max-body-bytes N", "--max-blob-bytes N", "--session-seconds N", "--pending-upload-seconds N",
        "--help", "(default 512)", "(default 1048576)", "(default 67108864)", "(default 86400)", "(default 900)",
        "POST   /admin/faults", "DELETE /admin/faults", "POST   /admin/title-data", "POST   /admin/accounts",
        "POST   /admin/player-data", "POST   /admin/content-root", "GET    /admin/events",
        "POST   /admin/content-faults", "DELETE /admin/content-faults"})
    EXPECT_NE(text.find(item), std::string::npos) << item;
}

TEST(DevServerCommandLineTest, BadArgumentsEndWithStatusTwoBeforeServing) {
  for (const char* args : {"--port x", "--port 70000", "--workers 0", "--max-blob-bytes -1", "--session-seconds 1.5",
                           "--bogus 1", "--port", "stray"}) {
    SCOPED_TRACE(args);
    auto [status, text] = RunToEnd(args);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(text, "");
  }
}

TEST(DevServerCommandLineTest, LimitOptionsTakeEffect) {
  DevServerProcess process({"--max-body-bytes", "200", "--max-blob-bytes", "10"});
  ASSERT_GT(process.port(), 0);
  httplib::Client http("127.0.0.1", process.port());
  const httplib::Headers title = {{"X-Bootlayer-Title", "T"}};
  auto big = http.Post("/api/auth/custom-id/sign-in", title,
                       nlohmann::json{{"customId", std::string(250, 'a')}, {"createAccount", true}}.dump(),
                       "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_EQ(nlohmann::json::parse(big->body)["error"]["message"],
            "The request body is larger than the limit of 200 bytes");
  httplib::Client fresh("127.0.0.1", process.port());
  auto blob = fresh.Put("/blob/0123ABCD", std::string(11, 'b'), "application/octet-stream");
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->status, 413);
  EXPECT_EQ(process.Stop(), 0);
}

// Through the real client: an oversized sign-in ends in the error handler with the service's 413.
class LimitsThroughTheClientTest : public BackendFixture {};

TEST_F(LimitsThroughTheClientTest, OversizedSignInIsRefusedWith413) {
  std::optional<service::ServiceError> error;
  service::BackendClient::LoginWithCustomId({.CustomId = std::string(size_t{2} << 20, 'x'), .CreateAccount = true},
                                            nullptr, [&](const service::ServiceError& e) { error = e; });
  ASSERT_TRUE(StepUntilNet([&] { return error.has_value(); }));
  EXPECT_EQ(error->HttpCode, 413) << error->GenerateErrorReport();
  EXPECT_EQ(error->Error, 1012);
  EXPECT_EQ(error->ErrorName, "RequestTooLarge");
  EXPECT_FALSE(service::BackendClient::IsClientLoggedIn());
}

}  // namespace
