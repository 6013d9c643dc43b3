// The local backend keeps the promises of the platform's backend: Private data for its owner only,
// request limits answered 413 in the error shape, one transaction per change, 400 for fields of
// the wrong type, upload addresses on its own address, and sessions and pending uploads that
// expire.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>

#define OPENSSL_SUPPRESS_DEPRECATED  // the test replaces the generator through the old interface
#include <openssl/rand.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "BackendFixture.h"
#include "DevServerProcess.h"
#include "common/RawHttp.h"

using namespace backend_test;

namespace {

// Sends raw bytes to 127.0.0.1:port and reads the answer until the server closes the connection
// or a whole answer (headers and a Content-Length body) has arrived.
std::string RawExchange(int port, const std::string& request) {
  // A failed connect gives an empty answer, which StatusOf turns into 0, so the caller's status
  // check fails instead of the helper.
  int fd = testing_support::ConnectLoopback(port);
  if (fd < 0) return {};
  std::string answer = testing_support::ExchangeRaw(fd, request);
  close(fd);
  return answer;
}

// In "HTTP/1.1 413 ..." the version and the space take indexes 0 to 8, so the digits start at 9
// and atoi stops at the space after them. An answer of 12 bytes or less has no complete status and
// gives 0, which equals none of the expected ones.
int StatusOf(const std::string& answer) { return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0; }
// Splits at the first blank line, whose four bytes are skipped. Parsing with exceptions off gives
// a discarded value for a body that is not JSON, and an answer without a blank line gives null,
// where looking up "error" finds null and the comparison fails.
nlohmann::json BodyOf(const std::string& answer) {
  auto head = answer.find("\r\n\r\n");
  return head == std::string::npos ? nlohmann::json() : nlohmann::json::parse(answer.substr(head + 4), nullptr, false);
}

// A local backend of its own, with a clock the test moves and small upload limits.
class LocalBackendTest : public ::testing::Test {
 protected:
  // Small, so that a body one byte over it costs nothing to send. The expected messages spell the
  // number out ("the limit of 1000 bytes") and have to change with it.
  static constexpr size_t kBlobLimit = 1000;
  // Port 0 lets the system choose a free port, so the client can be made only after Start, when
  // the port is known. The routes are registered before Start, so no request meets a server
  // without them.
  void SetUp() override {
    // The clock captures this fixture and is read while requests are served, so the server must
    // have stopped before the fixture goes away.
    server = std::make_unique<devserver::DevServer>(devserver::DevServerOptions{
        .port = 0,
        .store = {.titleId = kTitle, .clock = [this] { return start + std::chrono::seconds(offset.load()); }},
        .limits = {.maxBlobBytes = kBlobLimit}});
    devserver::RegisterBackendRoutes(server->http(), server->backend());
    server->Start();
    http = std::make_unique<httplib::Client>("127.0.0.1", server->port());
  }
  // Stopping here, before the members are destroyed, ends request handling while the clock's
  // fields still exist.
  void TearDown() override { server->Stop(); }

  // Signs in with a custom identifier; returns {player id, session}.
  std::pair<std::string, std::string> SignIn(const std::string& customId) {
    // Signing in again with the same identifier reaches the same player with a new session, which
    // many cases use to show that the server still serves. An object without these fields gives
    // empty strings; value() throws on anything that is not an object, such as the null of a
    // request without an answer.
    auto j = Post("/api/auth/custom-id/sign-in", {{"customId", customId}, {"createAccount", true}});
    return {j.value("playerId", ""), j.value("sessionToken", "")};
  }
  // Posts an operation; `status` receives the HTTP status.
  nlohmann::json Post(const std::string& path, const nlohmann::json& body, const std::string& session = "",
                      int* status = nullptr) {
    // Without an answer from the server the status is 0 and the result null. An answer that is not
    // JSON gives a discarded value rather than an exception, so callers can still print it.
    httplib::Headers headers = {{"X-Bootlayer-Title", kTitle}};
    // An empty session leaves the header out altogether, as a sign-in needs, rather than sending
    // it empty.
    if (!session.empty()) headers.emplace("X-Bootlayer-Session", session);
    auto res = http->Post(path.c_str(), headers, body.dump(), "application/json");
    if (status) *status = res ? res->status : 0;
    return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
  }
  // Takes the entity id straight from the store in this process, so a test can name a player's
  // entity without keeping the sign-in answer.
  nlohmann::json Entity(const std::string& player) {
    return {{"id", server->store().EntityOf(player)}, {"type", "title_player_account"}};
  }

  // Both clock fields are declared before the server: members are destroyed in reverse order, so
  // they outlive it.
  std::chrono::system_clock::time_point start = std::chrono::system_clock::now();
  // Seconds after `start`, set as an absolute value and not added up. Atomic because the test
  // writes it while the server's threads may read it through the clock.
  std::atomic<int64_t> offset{0};
  std::unique_ptr<devserver::DevServer> server;
  std::unique_ptr<httplib::Client> http;
};

TEST_F(LocalBackendTest, PrivateDataIsReadOnlyWithItsOwnersSession) {
  auto [owner, ownerSession] = SignIn("owner");
  auto [other, otherSession] = SignIn("other");
  // Player and publisher data share the path pattern and must keep the same rule, so both run
  // through the same steps.
  for (const char* scope : {"player", "publisher"}) {
    SCOPED_TRACE(scope);
    const std::string base = std::string("/api/") + scope + "/data/";
    Post(base + "update", {{"data", {{"secret", "s"}}}}, ownerSession);  // Private by default
    Post(base + "update", {{"data", {{"shown", "p"}}}, {"permission", "Public"}}, ownerSession);
    auto own = Post(base + "get", {{"playerId", owner}}, ownerSession);
    EXPECT_EQ(own["data"].size(), 2u) << own.dump();
    // Another player's read is not refused as a whole: the answer is an object with the Private
    // rows left out.
    auto foreign = Post(base + "get", {{"playerId", owner}}, otherSession);
    ASSERT_TRUE(foreign["data"].is_object()) << foreign.dump();
    EXPECT_FALSE(foreign["data"].contains("secret"));
    EXPECT_EQ(foreign["data"]["shown"]["value"], "p");
    // Naming the Private key outright must not get round the filter either; the answer is empty,
    // and does not tell that the key exists.
    auto named = Post(base + "get", {{"playerId", owner}, {"keys", {"secret"}}}, otherSession);
    EXPECT_TRUE(named["data"].empty()) << named.dump();
  }
}

TEST_F(LocalBackendTest, IdentifiersAndKeysOverTheLimitAre413) {
  auto [player, session] = SignIn("limits");
  // One name exactly at the limit and one a single byte longer, which pins the limit as inclusive.
  // The expected text below says 128, so it depends on the value of kMaxNameBytes.
  const std::string atLimit(devserver::kMaxNameBytes, 'k'), over(devserver::kMaxNameBytes + 1, 'k');
  struct Case {
    const char* field;
    const char* path;
    // Builds the request around the tested name, since the name sits elsewhere in each operation:
    // a plain value, an object's key or an element of a list.
    std::function<nlohmann::json(const std::string&)> body;
  };
  const Case cases[] = {
      {"customId", "/api/auth/custom-id/sign-in",
       [](const std::string& v) {
         return nlohmann::json{{"customId", v}, {"createAccount", true}};
       }},
      {"data", "/api/player/data/update",
       [](const std::string& v) {
         // Here the name is a key of the "data" object, not a value, so the limit has to be
         // checked on the keys.
         return nlohmann::json{{"data", {{v, "x"}}}};
       }},
      {"keysToRemove", "/api/player/data/update",
       [](const std::string& v) {
         return nlohmann::json{{"keysToRemove", {v}}};
       }},
      {"keys", "/api/player/data/get",
       [&](const std::string& v) {
         return nlohmann::json{{"playerId", player}, {"keys", {v}}};
       }},
      {"eventName", "/api/events/write",
       [](const std::string& v) {
         return nlohmann::json{{"eventName", v}};
       }},
      {"fileNames", "/api/files/upload/abort",
       [&](const std::string& v) {
         return nlohmann::json{{"entity", Entity(player)}, {"fileNames", {v}}};
       }},
      {"objects", "/api/entity/objects/set",
       [&](const std::string& v) {
         // The outermost braces of "objects" make a list and the next ones its single element, an
         // object with two fields.
         return nlohmann::json{{"entity", Entity(player)}, {"objects", {{{"objectName", v}, {"dataObject", 1}}}}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    int status = 0;
    // The name at the limit goes first and must succeed, which shows that the request is otherwise
    // valid and that the 413 after it comes from the one extra byte.
    Post(c.path, c.body(atLimit), session, &status);
    EXPECT_EQ(status, 200);
    auto j = Post(c.path, c.body(over), session, &status);
    EXPECT_EQ(status, 413);
    EXPECT_EQ(j["error"]["code"], 1012) << j.dump();
    EXPECT_EQ(j["error"]["name"], "RequestTooLarge");
    // The details are keyed by the field at fault and hold a list of problems, so the comparison
    // also proves that there is no second problem for that field.
    EXPECT_EQ(j["error"]["details"][c.field], nlohmann::json::array({"must be at most 128 bytes"}));
  }
}

TEST_F(LocalBackendTest, BodiesAndBlobsOverTheLimitAre413BeforeTheyAreRead) {
  auto [player, session] = SignIn("bodies");
  // A 150 MB sign-in announced by its length: refused from the headers, nothing read or created.
  auto announced =
      RawExchange(server->port(),
                  "POST /api/auth/custom-id/sign-in HTTP/1.1\r\nHost: x\r\nX-Bootlayer-Title: " + std::string(kTitle) +
                      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(150u << 20) +
                      "\r\n\r\n{\"customId\": \"");
  // The announced length is 150 << 20 = 157286400 bytes, while only the first bytes of the JSON
  // are sent. A server that waited for the rest would not answer.
  EXPECT_EQ(StatusOf(announced), 413) << announced;
  EXPECT_EQ(BodyOf(announced)["error"]["name"], "RequestTooLarge") << announced;
  // 1048576 is 1 << 20, the default limit for an operation's body, as this fixture sets only the
  // blob limit.
  EXPECT_EQ(BodyOf(announced)["error"]["message"], "The request body is larger than the limit of 1048576 bytes");

  // The same without a length (chunked): refused once it passes the operation's limit.
  std::string json = R"({"customId": ")" + std::string(size_t{2} << 20, 'c') + R"(", "createAccount": true})";
  // A chunk starts with its size in bare hexadecimal. The JSON is 2097152 letters and 39 bytes
  // around them, 2097191 in all, so the line reads "200027".
  char size[32];
  std::snprintf(size, sizeof size, "%zx", json.size());
  auto chunked =
      RawExchange(server->port(),
                  "POST /api/auth/custom-id/sign-in HTTP/1.1\r\nHost: x\r\nX-Bootlayer-Title: " + std::string(kTitle) +
                      "\r\nTransfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + json + "\r\n0\r\n\r\n");
  // Only the start of the answer is printed on failure, to keep the log readable.
  EXPECT_EQ(StatusOf(chunked), 413) << chunked.substr(0, 200);
  EXPECT_EQ(BodyOf(chunked)["error"]["code"], 1012);
  // The store is asked directly, as a 413 alone would not prove that no account was created on the
  // way.
  EXPECT_FALSE(server->store().PlayerOfCustomId(std::string(size_t{2} << 20, 'c')));

  // Upload bytes: up to the blob limit (set to 1000 bytes here).
  auto init = Post("/api/files/upload/initiate", {{"entity", Entity(player)}, {"fileNames", {"f"}}}, session);
  std::string url = init["uploadDetails"][0]["uploadUrl"];
  // The address is absolute; the client already knows host and port, so only the part from
  // "/blob/" on is used as the path.
  std::string path = url.substr(url.find("/blob/"));
  auto tooMany = http->Put(path.c_str(), std::string(kBlobLimit + 1, 'b'), "application/octet-stream");
  ASSERT_TRUE(tooMany);
  EXPECT_EQ(tooMany->status, 413);
  EXPECT_EQ(nlohmann::json::parse(tooMany->body)["error"]["message"],
            "The request body is larger than the limit of 1000 bytes");
  // A client with a connection of its own, so that this upload does not depend on the state in
  // which the refused one left the first connection. The same address takes exactly 1000 bytes
  // now, so the refusal did not use it up.
  httplib::Client fresh("127.0.0.1", server->port());
  auto fits = fresh.Put(path.c_str(), std::string(kBlobLimit, 'b'), "application/octet-stream");
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->status, 200);
}

TEST_F(LocalBackendTest, RepeatedFileNamesAre400AndLeaveNothingPending) {
  auto [player, session] = SignIn("dup");
  int status = 0;
  auto j =
      Post("/api/files/upload/initiate", {{"entity", Entity(player)}, {"fileNames", {"dup", "dup"}}}, session, &status);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(j["error"]["name"], "InvalidParams") << j.dump();
  EXPECT_EQ(j["error"]["details"]["fileNames"], nlohmann::json::array({"must not name a file twice"}));
  // The whole request is refused: not even the first of the two names may stay pending.
  EXPECT_TRUE(server->store().PendingUploads(server->store().EntityOf(player)).empty());
  // An upload left pending would make this initiation fail with 1350, as the expiry test further
  // down shows.
  Post("/api/files/upload/initiate", {{"entity", Entity(player)}, {"fileNames", {"dup"}}}, session, &status);
  EXPECT_EQ(status, 200);  // not 1350
}

TEST_F(LocalBackendTest, FieldsOfTheWrongTypeAre400NeverAnInternalError) {
  auto [player, session] = SignIn("types");
  // Nothing is converted: "yes" is no boolean, 12345 no name and a single string no list. In the
  // row with {"data", {"k"}} the inner braces make the list ["k"], where an object is needed.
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
    // One code and one message for each row, whatever the field, so a failed conversion cannot
    // surface as a server error of another shape.
    EXPECT_EQ(j["error"]["code"], 1004) << j.dump();
    EXPECT_EQ(j["error"]["message"], "Invalid input parameters");
  }
}

TEST_F(LocalBackendTest, BodiesNestedPastTheLimitAre400AndTheServerStaysUp) {
  auto [player, session] = SignIn("deep");
  // 200000 brackets in all, far below the body limit of 1048576 bytes, so the refusal can come
  // only from the depth and not from the size.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  httplib::Headers headers = {{"X-Bootlayer-Title", kTitle}, {"X-Bootlayer-Session", session}};
  // The text is put together by hand around the brackets; the event is well formed apart from its
  // depth.
  auto res = http->Post("/api/events/write", headers, R"({"eventName": "e", "body": {"x": )" + deep + "}}",
                        "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  // Code 1000, not the 1004 of wrong field types: the body is refused as a whole before its fields
  // are looked at.
  EXPECT_EQ(nlohmann::json::parse(res->body, nullptr, false)["error"]["code"], 1000) << res->body;
  // The server runs in this process, so a stack overflow while parsing would end the test program.
  // Getting the same player back also shows that the store kept its data.
  auto again = SignIn("deep");  // still serving
  EXPECT_EQ(again.first, player);
}

TEST_F(LocalBackendTest, UploadAddressesUseTheServersOwnAddress) {
  auto [player, session] = SignIn("host");
  auto res =
      http->Post("/api/files/upload/initiate",
                 {{"X-Bootlayer-Title", kTitle}, {"X-Bootlayer-Session", session}, {"Host", "attacker.example:80"}},
                 nlohmann::json{{"entity", Entity(player)}, {"fileNames", {"f"}}}.dump(), "application/json");
  ASSERT_TRUE(res);
  // Asserted before the body is parsed, since the lookups below need a successful answer.
  ASSERT_EQ(res->status, 200) << res->body;
  std::string url = nlohmann::json::parse(res->body)["uploadDetails"][0]["uploadUrl"];
  // rfind with position 0 can match only at the very start, so this checks that the address begins
  // with the server's own base address and not with the Host header sent above.
  EXPECT_EQ(url.rfind(server->baseUrl() + "/blob/", 0), 0u) << url;
}

// The store's generator: while alive, OpenSSL answers every request for random bytes with
// `fill`, or fails when `fill` is negative; counts the requests.
class FixedRandom {
 public:
  // The previous method is saved before the new one is set, and the destructor puts it back, so a
  // test that leaves the scope early or by an exception does not leave OpenSSL changed. The
  // replacement holds for the whole process, so tests make no requests to the running server while
  // an object is alive.
  explicit FixedRandom(int fill) : saved_(RAND_get_rand_method()) {
    fill_ = fill;
    RAND_set_rand_method(&kMethod);
  }
  ~FixedRandom() { RAND_set_rand_method(saved_); }
  // A copy would restore the saved method a second time, possibly while the first object is still
  // in use.
  FixedRandom(const FixedRandom&) = delete;
  FixedRandom& operator=(const FixedRandom&) = delete;
  static int calls() { return calls_; }

 private:
  // OpenSSL takes 1 for success and 0 for failure. Failed requests are counted too, and leave
  // `out` untouched.
  static int Bytes(unsigned char* out, int count) {
    ++calls_;
    if (fill_ < 0) return 0;
    std::memset(out, fill_, static_cast<size_t>(count));
    return 1;
  }
  static int Status() { return 1; }
  // Static because OpenSSL's callbacks are plain functions with no argument that could carry an
  // object.
  static inline int fill_ = 0;
  static inline int calls_ = 0;
  // The entries are seed, bytes, cleanup, add, pseudorandom bytes and status. Bytes stands in both
  // places that hand out random data, so neither way gets round the fixed value.
  static inline const RAND_METHOD kMethod = {nullptr, Bytes, nullptr, nullptr, Bytes, Status};
  const RAND_METHOD* saved_;
};

// Lower-case digits fail as well. The length is compared separately because an empty text has no
// wrong character.
bool IsUpperHex(const std::string& text, size_t length) {
  return text.size() == length && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

TEST_F(LocalBackendTest, TokensAndIdsAreHexFromTheCryptographicGenerator) {
  // Through the service: session tokens, entity tokens and upload addresses carry 32 hex digits
  // (128 bits), ids 16, and no token repeats.
  std::set<std::string> tokens;
  // The same identifier each time, so one account gets 200 sessions. Each sign-in adds a session
  // token and an entity token to the set, which drops repeats: 200 * 2 = 400 when all differ.
  for (int i = 0; i < 200; ++i) {
    auto j = Post("/api/auth/custom-id/sign-in", {{"customId", "same"}, {"createAccount", true}});
    ASSERT_TRUE(IsUpperHex(j.value("sessionToken", ""), 32)) << j.dump();
    ASSERT_TRUE(IsUpperHex(j["entityToken"].value("token", ""), 32)) << j.dump();
    ASSERT_TRUE(IsUpperHex(j.value("playerId", ""), 16)) << j.dump();
    ASSERT_TRUE(IsUpperHex(j["entityToken"]["entity"].value("id", ""), 16)) << j.dump();
    tokens.insert(j["sessionToken"].get<std::string>());
    tokens.insert(j["entityToken"]["token"].get<std::string>());
  }
  EXPECT_EQ(tokens.size(), 400u);
  auto [player, session] = SignIn("same");
  auto init = Post("/api/files/upload/initiate", {{"entity", Entity(player)}, {"fileNames", {"a", "b"}}}, session);
  ASSERT_EQ(init["uploadDetails"].size(), 2u) << init.dump();
  for (const auto& d : init["uploadDetails"]) {
    const std::string url = d["uploadUrl"];
    // The token is the last part of the address, after the final slash.
    EXPECT_TRUE(IsUpperHex(url.substr(url.rfind('/') + 1), 32)) << url;
  }

  // In-process: the digits are the cryptographic generator's bytes, and a failing generator
  // issues no session at all.
  devserver::BackendStore store({.titleId = kTitle});
  std::string pattern;
  // The byte 0x5A is written as "5A", so 16 bytes give the 32 digits of a token and their first 16
  // digits are what an id of 8 bytes looks like.
  for (int i = 0; i < 16; ++i) pattern += "5A";
  {
    // The inner scope ends the replacement before the next one begins, so each object saves and
    // restores the real generator.
    FixedRandom random(0x5A);
    // The counter is static and keeps its value between objects, hence the difference instead of
    // the plain count.
    const int before = FixedRandom::calls();
    // "fixed" is new to this store, so this sign-in also creates the account and draws the ids,
    // not just the tokens.
    auto j = store.SignInWithCustomId({{"customId", "fixed"}, {"createAccount", true}});
    EXPECT_GE(FixedRandom::calls() - before, 4);  // player, entity, session and entity token
    EXPECT_EQ(j["sessionToken"], pattern);
    EXPECT_EQ(j["entityToken"]["token"], pattern);
    EXPECT_EQ(j["playerId"], pattern.substr(0, 16));
  }
  {
    FixedRandom failing(-1);
    // The account exists by now, so it is the tokens that need random bytes. The failure must come
    // out as an exception and not as a session with predictable digits.
    EXPECT_THROW(store.SignInWithCustomId({{"customId", "fixed"}, {"createAccount", true}}), std::runtime_error);
  }
  // With the real generator back, the same store and account work again, and a token unlike the
  // pattern shows that the replacement is really gone.
  auto fresh = store.SignInWithCustomId({{"customId", "fixed"}, {"createAccount", true}});
  EXPECT_TRUE(IsUpperHex(fresh["sessionToken"], 32));
  EXPECT_NE(fresh["sessionToken"], pattern);
}

// A chunked body of `limit` bytes and then one byte more, that has not ended yet. The server
// refuses it on that last byte, having read every byte sent: a close with unread bytes would reset
// the connection and could lose the answer before the test reads it.
std::string ChunkedBodyOneByteOver(size_t limit) {
  std::string out;
  // Chunks of at most 16384 bytes: a limit of 1048576 gives 64 of them, a limit of 1000 a single
  // one with the size line "3e8". The sizes add up to exactly the limit.
  for (size_t sent = 0; sent < limit;) {
    const size_t size = std::min<size_t>(16 << 10, limit - sent);
    out += fmt::format("{:x}\r\n{}\r\n", size, std::string(size, 'x'));
    sent += size;
  }
  // The extra byte has neither the line end after it nor the closing chunk of size 0, so the body
  // stays open.
  return out + "1\r\nx";
}

TEST_F(LocalBackendTest, ChunkedBodiesAreRefusedAsSoonAsTheyPassTheirRoutesLimit) {
  auto [player, session] = SignIn("chunked");
  // Neither body ends: the answer can only come from the refusal while it is read.
  const std::string head = "Host: x\r\nX-Bootlayer-Title: " + std::string(kTitle) +
                           "\r\nX-Bootlayer-Session: " + session + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Sends 1048577 bytes to an operation whose limit is 1048576.
  auto event = RawExchange(server->port(), "POST /api/events/write HTTP/1.1\r\nContent-Type: application/json\r\n" +
                                               head + ChunkedBodyOneByteOver(size_t{1} << 20));
  EXPECT_EQ(StatusOf(event), 413) << event.substr(0, 300);
  EXPECT_EQ(BodyOf(event)["error"]["message"], "The request body is larger than the limit of 1048576 bytes");
  // The end of the body was never seen, so the connection cannot carry another request: later
  // bytes would be taken for the next one.
  EXPECT_NE(event.find("Connection: close"), std::string::npos) << event.substr(0, 300);

  auto init = Post("/api/files/upload/initiate", {{"entity", Entity(player)}, {"fileNames", {"f"}}}, session);
  std::string url = init["uploadDetails"][0]["uploadUrl"];
  // The same headers and the same kind of body, but the blob limit applies here: each route is
  // held to its own.
  auto blob = RawExchange(server->port(), "PUT " + url.substr(url.find("/blob/")) + " HTTP/1.1\r\n" + head +
                                              ChunkedBodyOneByteOver(kBlobLimit));
  EXPECT_EQ(StatusOf(blob), 413) << blob.substr(0, 300);
  EXPECT_EQ(BodyOf(blob)["error"]["message"], "The request body is larger than the limit of 1000 bytes");

  // The refused event must not have been written, not even in part.
  EXPECT_TRUE(server->store().Events().empty());
  auto finalize = Post("/api/files/upload/finalize", {{"entity", Entity(player)}, {"fileNames", {"f"}}}, session);
  // 1010 and not the 1009 of an expired upload: the upload is still pending, just without content.
  EXPECT_EQ(finalize["error"]["code"], 1010) << finalize.dump();  // no bytes were stored
  EXPECT_EQ(SignIn("chunked").first, player);                     // still serving
}

// Routes that take their body whole before their handler runs (admin, unknown paths) never buffer
// a body sent without a length: an unknown operation reads it under the operations' limit, the
// others refuse it before reading any of it.
TEST_F(LocalBackendTest, ChunkedBodiesToOtherRoutesAreNeverBufferedWhole) {
  const std::string chunked = "Host: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The headers carry neither title nor session, so the limit has to hold before either of them is
  // looked at.
  auto unknown = RawExchange(
      server->port(), "POST /api/no-such-operation HTTP/1.1\r\n" + chunked + ChunkedBodyOneByteOver(size_t{1} << 20));
  EXPECT_EQ(StatusOf(unknown), 413) << unknown.substr(0, 300);
  EXPECT_EQ(BodyOf(unknown)["error"]["message"], "The request body is larger than the limit of 1048576 bytes");
  // The same path with a complete body within the limit is answered 404, so the 413 above comes
  // from the size alone.
  auto small =
      RawExchange(server->port(), "POST /api/no-such-operation HTTP/1.1\r\n" + chunked + "2\r\n{}\r\n0\r\n\r\n");
  EXPECT_EQ(StatusOf(small), 404) << small.substr(0, 300);
  // The rows cover admin routes, a path outside the service, an upload address that is not
  // hexadecimal and a known operation with a method it does not take.
  for (const char* line :
       {"POST /admin/faults", "DELETE /admin/faults", "POST /elsewhere", "PUT /blob/not-hex", "PATCH /api/time/get"}) {
    SCOPED_TRACE(line);
    // One short chunk that has not ended: only a refusal before the body is read answers.
    auto answer = RawExchange(server->port(), std::string(line) + " HTTP/1.1\r\n" + chunked + "2\r\n{}\r\n");
    EXPECT_EQ(StatusOf(answer), 411) << answer.substr(0, 300);
    EXPECT_EQ(BodyOf(answer)["error"]["message"],
              "A body without a length is taken by the operations and upload addresses only");
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer.substr(0, 300);
  }
  EXPECT_FALSE(SignIn("chunked-elsewhere").first.empty());  // still serving
}

TEST_F(LocalBackendTest, AMultipartBodyIsAnsweredAsNoJsonObject) {
  auto [player, session] = SignIn("multipart");
  httplib::Headers headers = {{"X-Bootlayer-Title", kTitle}, {"X-Bootlayer-Session", session}};
  // "eventName" is a valid field of the operation, so taking the form's parts for JSON fields
  // would write an event. The 5000 bytes are well within the body limit, which leaves the format
  // as the reason for the refusal.
  const httplib::MultipartFormDataItems items = {{"eventName", "e", "", ""}, {"file", std::string(5000, 'f'), "f", ""}};
  auto res = http->Post("/api/events/write", headers, items);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  // The same code as for a body that cannot be parsed.
  EXPECT_EQ(nlohmann::json::parse(res->body, nullptr, false)["error"]["code"], 1000) << res->body;
  EXPECT_TRUE(server->store().Events().empty());
  EXPECT_EQ(SignIn("multipart").first, player);  // still serving
}

TEST_F(LocalBackendTest, ListsOfKeysAndNamesAreBoundedPerRequest) {
  auto [player, session] = SignIn("bounded");
  // The expected message below says 1000, so it has to change with this constant.
  const size_t kBound = devserver::kMaxEntriesPerRequest;
  // names(3) gives ["n0", "n1", "n2"]. The names differ because a repeated file name is refused
  // for a reason of its own.
  auto names = [](size_t count) {
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = 0; i < count; ++i) list.push_back(fmt::format("n{}", i));
    return list;
  };
  // The keys must differ here too: equal ones would fall together and the object would hold fewer
  // than `count` entries.
  auto entries = [](size_t count) {
    nlohmann::json map = nlohmann::json::object();
    for (size_t i = 0; i < count; ++i) map[fmt::format("n{}", i)] = "v";
    return map;
  };
  struct Case {
    const char* field;
    const char* path;
    std::function<nlohmann::json(size_t)> body;
  };
  const Case cases[] = {
      {"keys", "/api/player/data/get",
       [&](size_t n) {
         return nlohmann::json{{"playerId", player}, {"keys", names(n)}};
       }},
      {"keys", "/api/publisher/data/get",
       [&](size_t n) {
         return nlohmann::json{{"playerId", player}, {"keys", names(n)}};
       }},
      {"keys", "/api/title/data/get",
       [&](size_t n) {
         return nlohmann::json{{"keys", names(n)}};
       }},
      {"data", "/api/player/data/update",
       [&](size_t n) {
         return nlohmann::json{{"data", entries(n)}};
       }},
      {"keysToRemove", "/api/player/data/update",
       [&](size_t n) {
         // By the time this row runs, the row before it has stored n0 to n999 for the same player,
         // so the accepted request has real rows to remove.
         return nlohmann::json{{"keysToRemove", names(n)}};
       }},
      {"objects", "/api/entity/objects/set",
       [&](size_t n) {
         nlohmann::json objects = nlohmann::json::array();
         for (const auto& name : names(n)) objects.push_back({{"objectName", name}, {"dataObject", 1}});
         return nlohmann::json{{"entity", Entity(player)}, {"objects", objects}};
       }},
      {"fileNames", "/api/files/upload/abort",
       [&](size_t n) {
         return nlohmann::json{{"entity", Entity(player)}, {"fileNames", names(n)}};
       }},
      {"fileNames", "/api/files/upload/initiate",
       [&](size_t n) {
         // This row stands last: the check after the loop counts what it leaves pending, and the
         // abort row names the same files.
         return nlohmann::json{{"entity", Entity(player)}, {"fileNames", names(n)}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.field);
    int status = 0;
    // The request over the bound goes first. Had it left any upload pending, the initiation at the
    // bound after it would not be answered 200.
    auto over = Post(c.path, c.body(kBound + 1), session, &status);
    EXPECT_EQ(status, 400);
    EXPECT_EQ(over["error"]["code"], 1004) << over.dump().substr(0, 300);
    EXPECT_EQ(over["error"]["details"][c.field], nlohmann::json::array({"must hold at most 1000 entries"}));
    auto at = Post(c.path, c.body(kBound), session, &status);
    EXPECT_EQ(status, 200) << at.dump().substr(0, 300);
  }
  // The initiation at the bound made an address for every name.
  EXPECT_EQ(server->store().PendingUploads(server->store().EntityOf(player)).size(), kBound);
}

TEST_F(LocalBackendTest, NamedKeysAnswerExactlyTheRowsTheyName) {
  auto [player, session] = SignIn("lookup");
  nlohmann::json data = nlohmann::json::object();
  // 500 keys stay below the bound on entries per request, so one update can write them all.
  for (int i = 0; i < 500; ++i) data[fmt::format("k{}", i)] = fmt::format("v{}", i);
  Post("/api/player/data/update", {{"data", data}, {"permission", "Public"}}, session);
  Post("/api/player/data/update", {{"data", {{"secret", "s"}}}}, session);  // Private
  server->store().SetTitleData(kTitle, {{"a", "1"}, {"b", "2"}, {"c", "3"}});
  auto [other, otherSession] = SignIn("viewer");

  // Five names with one repeated, one unknown and one Private. The owner gets three rows (k7,
  // k499, secret), another player two.
  const nlohmann::json keys = {"k7", "k499", "k7", "missing", "secret"};
  auto own = Post("/api/player/data/get", {{"playerId", player}, {"keys", keys}}, session);
  ASSERT_TRUE(own["data"].is_object()) << own.dump();
  EXPECT_EQ(own["data"].size(), 3u) << own.dump();
  EXPECT_EQ(own["data"]["k7"]["value"], "v7");
  EXPECT_EQ(own["data"]["k499"]["value"], "v499");
  EXPECT_EQ(own["data"]["secret"]["permission"], "Private");
  auto foreign = Post("/api/player/data/get", {{"playerId", player}, {"keys", keys}}, otherSession);
  EXPECT_EQ(foreign["data"].size(), 2u) << foreign.dump();
  EXPECT_FALSE(foreign["data"].contains("secret"));
  auto all = Post("/api/player/data/get", {{"playerId", player}}, session);
  // Without "keys" the answer holds all rows: 500 Public ones and the Private one.
  EXPECT_EQ(all["data"].size(), 501u);
  // An empty list is not the same as no list: it names nothing and gets nothing.
  auto none = Post("/api/player/data/get", {{"playerId", player}, {"keys", nlohmann::json::array()}}, session);
  EXPECT_TRUE(none["data"].empty()) << none.dump();

  auto title = Post("/api/title/data/get", {{"keys", {"c", "a", "zz"}}}, session);
  // The unknown "zz" is left out without an error, and title data come as plain strings, not as
  // objects with a value and a permission.
  EXPECT_EQ(title["data"], (nlohmann::json{{"a", "1"}, {"c", "3"}})) << title.dump();
  EXPECT_EQ(Post("/api/title/data/get", nlohmann::json::object(), session)["data"].size(), 3u);
}

TEST_F(LocalBackendTest, DisplayNamesCountCharactersOfValidUtf8) {
  auto [player, session] = SignIn("named");
  // Nine characters but 27 bytes, so a limit of 25 counted in bytes would refuse this name.
  const std::string nine = "一二三四五六七八九";
  std::string twentyFive, twentySix;
  for (int i = 0; i < 25; ++i) twentyFive += "名";
  twentySix = twentyFive + "名";
  struct Case {
    std::string name;
    // Points into the strings above or at literals, which outlive the table.
    const char* stored;  // null: refused with `problem`
    const char* problem;
  };
  const char* kLength = "must have 3 to 25 characters";
  const char* kForm = "must be valid UTF-8 without control characters";
  // Outer blanks are trimmed, while a tab inside the name is refused. "😀😀" has 8 bytes and 4
  // UTF-16 units but 2 characters, and is too short. The name with a zero byte needs its length
  // given, as a plain literal would end there, and "\x7f" stands apart because the following c
  // would be read as another hex digit.
  const Case cases[] = {
      {nine, nine.c_str(), nullptr},
      {"  " + nine + "\t", nine.c_str(), nullptr},
      {twentyFive, twentyFive.c_str(), nullptr},
      {"é😀x", "é😀x", nullptr},
      {"abc", "abc", nullptr},
      {twentySix, nullptr, kLength},
      {"😀", nullptr, kLength},
      {"😀😀", nullptr, kLength},
      {"ab", nullptr, kLength},
      {std::string("ab\0cd", 5), nullptr, kForm},
      {"ab\ncd", nullptr, kForm},
      {"ab\tcd", nullptr, kForm},
      {"ab\x7f"
       "cd",
       nullptr, kForm},
      {"ab\u0085cd", nullptr, kForm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(nlohmann::json(c.name).dump());
    int status = 0;
    auto j = Post("/api/account/display-name/update", {{"displayName", c.name}}, session, &status);
    if (c.stored) {
      EXPECT_EQ(status, 200) << j.dump();
      EXPECT_EQ(j["displayName"], c.stored);
      // The store is asked as well, since the answer alone would not show that the trimmed name
      // was kept.
      EXPECT_EQ(server->store().DisplayName(player), c.stored);
    } else {
      EXPECT_EQ(status, 400);
      EXPECT_EQ(j["error"]["code"], 1004) << j.dump();
      EXPECT_EQ(j["error"]["details"]["displayName"], nlohmann::json::array({c.problem}));
    }
  }
  // Bytes that are not UTF-8 never pass the service's JSON reader; the store refuses them too.
  for (const char* bytes : {"ab\xC3(",
                            "\xC0\xAF"
                            "abc",
                            "\xED\xA0\x80"
                            "abc",
                            "abc\xE4\xB8", "abc\xF5\x80\x80\x80"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
    try {
      // Called directly because Post could not send these bytes: the JSON library throws when it
      // writes a string that is not UTF-8.
      server->store().UpdateDisplayName(player, {{"displayName", std::string(bytes)}});
      // Reached only if the call did not throw, so an accepted name fails the test.
      ADD_FAILURE() << "accepted";
    } catch (const devserver::ApiError& e) {
      EXPECT_EQ(e.details["displayName"], nlohmann::json::array({kForm}));
    }
  }
  // "abc" is the last name the table has accepted, so none of the refused ones after it, from
  // either loop, changed the stored name.
  EXPECT_EQ(server->store().DisplayName(player), "abc");
}

TEST_F(LocalBackendTest, SessionsExpireAfterADay) {
  auto [player, session] = SignIn("expiring");
  int status = 0;
  // 86399 seconds is the last second at which the session holds; at 86400 it is over. The
  // successful request in between does not extend it, as the time counts from the sign-in.
  offset = 24 * 60 * 60 - 1;
  Post("/api/time/get", nlohmann::json::object(), session, &status);
  EXPECT_EQ(status, 200);
  offset = 24 * 60 * 60;
  auto j = Post("/api/time/get", nlohmann::json::object(), session, &status);
  EXPECT_EQ(status, 401);
  EXPECT_EQ(j["error"]["code"], 1002);
  EXPECT_EQ(j["error"]["message"], "The session is missing or has expired");
  // Expiry ends the session, not the account: the same identifier gets the same player and a
  // session that works at the moved time.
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
  // At 899 seconds the pending "lost" still blocks the entity, even for a file of another name; at
  // 900 it no longer does.
  offset = 15 * 60 - 1;
  auto blocked =
      Post("/api/files/upload/initiate", {{"entity", Entity(player)}, {"fileNames", {"next"}}}, session, &status);
  EXPECT_EQ(blocked["error"]["code"], 1350);
  offset = 15 * 60;
  // No request came since the clock moved, so the list itself has to leave out what has expired.
  EXPECT_TRUE(server->store().PendingUploads(server->store().EntityOf(player)).empty());
  auto late = http->Put(url.substr(url.find("/blob/")).c_str(), "late bytes", "application/octet-stream");
  ASSERT_TRUE(late);
  // The address expires together with the upload, so late bytes find nothing to belong to.
  EXPECT_EQ(late->status, 404);
  auto finalize = Post("/api/files/upload/finalize", {{"entity", Entity(player)}, {"fileNames", {"lost"}}}, session);
  // 1009 here, against the 1010 of an upload that is pending without content.
  EXPECT_EQ(finalize["error"]["code"], 1009);
  Post("/api/files/upload/initiate", {{"entity", Entity(player)}, {"fileNames", {"next"}}}, session, &status);
  EXPECT_EQ(status, 200);
}

// The executable's command line.

// Runs devserver with these arguments to its end; {exit status, standard output}.
std::pair<int, std::string> RunToEnd(const std::string& args) {
  // The shell splits `args` at blanks, so an argument with blanks or special characters needs
  // quoting. Standard error is dropped and only standard output returned.
  FILE* out = popen((DevServerExecutable() + " " + args + " 2>/dev/null").c_str(), "r");
  if (!out) return {-1, ""};
  std::string text;
  char buffer[4096];
  // Reads to the end before pclose, so the program is not stopped by a full or closed pipe. The
  // call returns only when the program ends by itself.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  int raw = pclose(out);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text};
}

TEST(DevServerCommandLineTest, HelpListsEveryOptionAndAdminRouteOnStandardOutput) {
  auto [status, text] = RunToEnd("--help");
  EXPECT_EQ(status, 0);
  // The defaults are matched as printed text, so changing one of them in the program means
  // changing it here.
  for (const char* item : {"--port N",
                           "--port-file PATH",
                           "--db PATH",
                           "--title-id ID",
                           "--content-root URL",
                           "--content-dir DIR",
                           "--workers N",
                           "--max-body-bytes N",
                           "--max-blob-bytes N",
                           "--session-seconds N",
                           "--pending-upload-seconds N",
                           "--help",
                           "(default 512)",
                           "(default 1048576)",
                           "(default 67108864)",
                           "(default 86400)",
                           "(default 900)",
                           "POST   /admin/faults",
                           "DELETE /admin/faults",
                           "POST   /admin/title-data",
                           "POST   /admin/accounts",
                           "POST   /admin/player-data",
                           "POST   /admin/content-root",
                           "GET    /admin/events",
                           "POST   /admin/content-faults",
                           "DELETE /admin/content-faults"})
    EXPECT_NE(text.find(item), std::string::npos) << item;
}

TEST(DevServerCommandLineTest, BadArgumentsEndWithStatusTwoBeforeServing) {
  // Text for a number, a port above 65535, zero workers, a negative and a fractional number, an
  // unknown option, an option without its value, and an argument that is no option.
  for (const char* args : {"--port x", "--port 70000", "--workers 0", "--max-blob-bytes -1", "--session-seconds 1.5",
                           "--bogus 1", "--port", "stray"}) {
    SCOPED_TRACE(args);
    auto [status, text] = RunToEnd(args);
    EXPECT_EQ(status, 2);
    // Standard output stays empty, so a script reading it does not take an error for a result.
    EXPECT_EQ(text, "");
  }
}

TEST(DevServerCommandLineTest, LimitOptionsTakeEffect) {
  DevServerProcess process({"--max-body-bytes", "200", "--max-blob-bytes", "10"});
  ASSERT_GT(process.port(), 0);
  httplib::Client http("127.0.0.1", process.port());
  const httplib::Headers title = {{"X-Bootlayer-Title", "T"}};
  // An identifier of 250 bytes also breaks the limit on names, but the message checked below is
  // the one for bodies, so the body's size is checked first.
  auto big = http.Post("/api/auth/custom-id/sign-in", title,
                       nlohmann::json{{"customId", std::string(250, 'a')}, {"createAccount", true}}.dump(),
                       "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_EQ(nlohmann::json::parse(big->body)["error"]["message"],
            "The request body is larger than the limit of 200 bytes");
  httplib::Client fresh("127.0.0.1", process.port());
  // This address was never handed out, yet the answer is 413 and not 404: the size is judged
  // before the upload is looked up. It is hexadecimal so that it reaches the upload route.
  auto blob = fresh.Put("/blob/0123ABCD", std::string(11, 'b'), "application/octet-stream");
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->status, 413);
  EXPECT_EQ(process.Stop(), 0);
}

// Through the real client: an oversized sign-in ends in the error handler with the service's 413.
class LimitsThroughTheClientTest : public BackendFixture {};

TEST_F(LimitsThroughTheClientTest, OversizedSignInIsRefusedWith413) {
  std::optional<service::ServiceError> error;
  // 2097152 letters, twice the default body limit. There is no success handler, so only the error
  // handler can end the wait below; `error` is captured by reference and has to live until then.
  service::BackendClient::LoginWithCustomId({.CustomId = std::string(size_t{2} << 20, 'x'), .CreateAccount = true},
                                            nullptr, [&](const service::ServiceError& e) { error = e; });
  ASSERT_TRUE(StepUntilNet([&] { return error.has_value(); }));
  EXPECT_EQ(error->HttpCode, 413) << error->GenerateErrorReport();
  EXPECT_EQ(error->Error, 1012);
  EXPECT_EQ(error->ErrorName, "RequestTooLarge");
  // The refused sign-in must not leave the client believing that it has a session.
  EXPECT_FALSE(service::BackendClient::IsClientLoggedIn());
}

}  // namespace
