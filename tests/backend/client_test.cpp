// The service client on its own: garbage answers, the error report, refusals before sign-in,
// missing settings; and the local backend's admin endpoint and executable.
#include <filesystem>

#include <gtest/gtest.h>
#include <httplib.h>

#include "BackendFixture.h"
#include "DevServerProcess.h"
#include "common/LoopbackServer.h"

using namespace backend_test;
using devserver::Fault;
using engine::LogType;

namespace {

class ClientTest : public BackendFixture {
 protected:
  // Signs in through the client directly.
  void ClientSignIn() {
    bool ok = false;
    service::BackendClient::LoginWithCustomId(
        {.CustomId = "client-test", .CreateAccount = true}, [&](const service::LoginResult&) { ok = true; }, nullptr);
    ASSERT_TRUE(StepUntilNet([&] { return ok; }));
  }
};

struct GarbageCase {
  const char* name;
  Fault::Kind kind;
  std::string body;
  int httpCode;
  const char* errorName;
};

TEST_F(ClientTest, GarbageAnswersReachTheErrorHandlerWithAReport) {
  const GarbageCase cases[] = {
      {"not JSON", Fault::Kind::Garbage, "<html>oops</html>", 200, "InvalidResponse"},
      {"JSON array", Fault::Kind::Garbage, "[1,2,3]", 200, "InvalidResponse"},
      {"JSON text", Fault::Kind::Garbage, "\"ok\"", 200, "InvalidResponse"},
      {"wrong type", Fault::Kind::Garbage, R"({"playerId": 5, "sessionToken": "t"})", 200, "InvalidResponse"},
      {"missing member", Fault::Kind::Garbage, R"({"sessionToken": "t"})", 200, "InvalidResponse"},
      {"bad entity", Fault::Kind::Garbage, R"({"playerId": "P", "sessionToken": "t", "entityToken": {"entity": 3}})",
       200, "InvalidResponse"},
      {"truncated body", Fault::Kind::Truncate, R"({"playerId": "P", "sessio)", 200, "ConnectionError"},
      {"dropped connection", Fault::Kind::Drop, "", 200, "ConnectionError"},
      {"error status, not JSON", Fault::Kind::Garbage, "Bad Gateway", 502, "InvalidResponse"},
      {"error status, wrong shape", Fault::Kind::Garbage, R"({"error": "nope"})", 500, "InvalidResponse"},
      {"empty body", Fault::Kind::Garbage, "", 200, "InvalidResponse"},
      {"nested past the limit", Fault::Kind::Garbage,
       R"({"playerId": "P", "sessionToken": "t", "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
       200, "InvalidResponse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Garbage(kSignIn, c.body, c.httpCode, c.kind);
    std::optional<service::ServiceError> error;
    bool succeeded = false;
    service::BackendClient::LoginWithCustomId(
        {.CustomId = "dev", .CreateAccount = true}, [&](const service::LoginResult&) { succeeded = true; },
        [&](const service::ServiceError& e) { error = e; });
    ASSERT_TRUE(StepUntilNet([&] { return error.has_value() || succeeded; }));
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(error->ErrorName, c.errorName);
    EXPECT_EQ(error->ApiEndpoint, kSignIn);
    EXPECT_FALSE(error->ErrorMessage.empty());
    if (c.kind == Fault::Kind::Garbage) {
      EXPECT_EQ(error->HttpCode, c.httpCode);
    }
    EXPECT_EQ(error->GenerateErrorReport().rfind(std::string(kSignIn) + ": ", 0), 0u);
  }
  EXPECT_FALSE(service::BackendClient::IsClientLoggedIn());
}

TEST_F(ClientTest, GarbageThroughTheFacadeEndsInOnFailed) {
  Garbage(kSignIn, "{\"playerId\": ", 200, Fault::Kind::Garbage);
  Garbage(kSignIn, "not json either", 200, Fault::Kind::Garbage);
  std::optional<service::ServiceError> error;
  BackendManager::Login(
      nullptr, [&](const service::ServiceError& e) { error = e; }, "");
  ASSERT_TRUE(StepUntilNet([&] { return error.has_value(); }));
  EXPECT_EQ(error->ErrorName, "InvalidResponse");
  EXPECT_TRUE(logs->Contains(LogType::Error, "Error 3 InvalidResponse"));
  EXPECT_FALSE(BackendManager::IsLoggedIn);
}

TEST_F(ClientTest, WrongShapesOfEveryResultAreErrors) {
  ClientSignIn();
  struct Case {
    const char* path;
    const char* body;
    std::function<void(service::ErrorCallback)> send;
  };
  const Case cases[] = {
      {"/api/time/get", R"({"time": "yesterday"})",
       [](service::ErrorCallback e) { service::BackendClient::GetTime(nullptr, e); }},
      {"/api/time/get", R"({"time": "2026-02-30T00:00:00Z"})",
       [](service::ErrorCallback e) { service::BackendClient::GetTime(nullptr, e); }},
      {"/api/player/data/get", R"({"data": {"k": {"value": 1}}})",
       [](service::ErrorCallback e) { service::BackendClient::GetUserData({.PlayerId = "p"}, nullptr, e); }},
      {"/api/player/data/get", R"({"data": ["k"]})",
       [](service::ErrorCallback e) { service::BackendClient::GetUserData({.PlayerId = "p"}, nullptr, e); }},
      {"/api/title/data/get", R"({"data": {"k": 5}})",
       [](service::ErrorCallback e) { service::BackendClient::GetTitleData({}, nullptr, e); }},
      {"/api/player/profile/get", R"({"profile": {"playerId": "p", "locations": [{"continentCode": "XX"}]}})",
       [](service::ErrorCallback e) { service::BackendClient::GetPlayerProfile({.PlayerId = "p"}, nullptr, e); }},
      {"/api/player/profile/get", R"({"profile": {"playerId": "p", "locations": [{"countryCode": "germany"}]}})",
       [](service::ErrorCallback e) { service::BackendClient::GetPlayerProfile({.PlayerId = "p"}, nullptr, e); }},
      {"/api/files/upload/initiate", R"({"uploadDetails": [{"fileName": "a"}]})",
       [](service::ErrorCallback e) { service::BackendClient::InitiateFileUploads({.FileNames = {"a"}}, nullptr, e); }},
      {"/api/account/display-name/update", R"({})",
       [](service::ErrorCallback e) {
         service::BackendClient::UpdateUserTitleDisplayName({.DisplayName = "abc"}, nullptr, e);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    Garbage(c.path, c.body);
    std::optional<service::ServiceError> error;
    c.send([&](const service::ServiceError& e) { error = e; });
    ASSERT_TRUE(StepUntilNet([&] { return error.has_value(); }));
    EXPECT_EQ(error->ErrorName, "InvalidResponse");
    EXPECT_NE(error->ErrorMessage.find("unexpected form"), std::string::npos) << error->ErrorMessage;
  }
}

TEST_F(ClientTest, ErrorReportListsTheFieldDetails) {
  ClientSignIn();
  std::optional<service::ServiceError> error;
  service::BackendClient::WritePlayerEvent({.EventName = ""}, nullptr,
                                           [&](const service::ServiceError& e) { error = e; });
  ASSERT_TRUE(StepUntilNet([&] { return error.has_value(); }));
  EXPECT_EQ(error->GenerateErrorReport(),
            "/api/events/write: Invalid input parameters\nHTTP 400 BadRequest\nError 1004 InvalidParams\n"
            "eventName: must be a non-empty text");

  service::ServiceError many;
  many.ApiEndpoint = "/x";
  many.ErrorMessage = "m";
  many.HttpCode = 409;
  many.HttpStatus = "Conflict";
  many.Error = 1007;
  many.ErrorName = "N";
  many.ErrorDetails = {{"a", {"one", "two"}}, {"b", {}}};
  EXPECT_EQ(many.GenerateErrorReport(), "/x: m\nHTTP 409 Conflict\nError 1007 N\na: one; two\nb:");
}

TEST_F(ClientTest, OperationsNeedingASessionThrowBeforeSignIn) {
  using C = service::BackendClient;
  const std::pair<const char*, std::function<void()>> ops[] = {
      {"profile", [] { C::GetPlayerProfile({.PlayerId = "p"}, nullptr, nullptr); }},
      {"data read", [] { C::GetUserData({.PlayerId = "p"}, nullptr, nullptr); }},
      {"data update", [] { C::UpdateUserData({}, nullptr, nullptr); }},
      {"publisher read", [] { C::GetUserPublisherData({.PlayerId = "p"}, nullptr, nullptr); }},
      {"publisher update", [] { C::UpdateUserPublisherData({}, nullptr, nullptr); }},
      {"title data", [] { C::GetTitleData({}, nullptr, nullptr); }},
      {"time", [] { C::GetTime(nullptr, nullptr); }},
      {"event", [] { C::WritePlayerEvent({.EventName = "e"}, nullptr, nullptr); }},
      {"function", [] { C::ExecuteFunction({.FunctionName = "get_content_url"}, nullptr, nullptr); }},
      {"objects", [] { C::SetObjects({}, nullptr, nullptr); }},
      {"link", [] { C::LinkCustomId({.CustomId = "x", .ForceLink = true}, nullptr, nullptr); }},
      {"display name", [] { C::UpdateUserTitleDisplayName({.DisplayName = "abc"}, nullptr, nullptr); }},
      {"contact", [] { C::AddOrUpdateContactEmail({.EmailAddress = "a@b.c", .CustomTags = {}}, nullptr, nullptr); }},
      {"initiate", [] { C::InitiateFileUploads({}, nullptr, nullptr); }},
      {"abort", [] { C::AbortFileUploads({}, nullptr, nullptr); }},
      {"finalize", [] { C::FinalizeFileUploads({}, nullptr, nullptr); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    try {
      op();
      ADD_FAILURE() << "no exception";
    } catch (const service::NotSignedInError& e) {
      EXPECT_NE(std::string(e.what()).find("Must be signed in"), std::string::npos);
    }
  }
  EXPECT_EQ(engine::WebRequest::ActiveCount(), 0u);
}

TEST_F(ClientTest, MissingSettingsFailThroughTheErrorHandlerOnTheNextFrame) {
  for (const char* missing : {"backendEndpoint", "titleId"}) {
    SCOPED_TRACE(missing);
    nlohmann::json settings = {{"titleId", kTitle}, {"backendEndpoint", server->baseUrl()}};
    settings.erase(missing);
    engine::Settings::Set(settings);
    service::BackendClient::Configure(service::ClientSettings::FromEngineSettings(2000));
    std::optional<service::ServiceError> error;
    service::BackendClient::LoginWithCustomId({.CustomId = "x", .CreateAccount = true}, nullptr,
                                              [&](const service::ServiceError& e) { error = e; });
    EXPECT_FALSE(error);  // never inside the call
    Step(0.05);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Error, static_cast<int>(service::ClientErrorCode::NotConfigured));
  }
  EXPECT_EQ(Requests(kSignIn), 0);
}

TEST_F(ClientTest, AHandlerThatThrowsIsLoggedAndOthersGoOn) {
  bool second = false;
  service::BackendClient::LoginWithCustomId(
      {.CustomId = "a", .CreateAccount = true},
      [](const service::LoginResult&) { throw std::runtime_error("handler bug"); }, nullptr);
  service::BackendClient::LoginWithCustomId(
      {.CustomId = "b", .CreateAccount = true}, [&](const service::LoginResult&) { second = true; }, nullptr);
  ASSERT_TRUE(StepUntilNet([&] { return second && logs->Contains("handler bug"); }));
  EXPECT_TRUE(logs->Contains(LogType::Exception, "handler bug"));
}

TEST_F(ClientTest, RequestsActForTheAccountThatSignedInLast) {
  ClientSignIn();
  bool ok = false;
  service::BackendClient::LoginWithCustomId(
      {.CustomId = "second", .CreateAccount = true}, [&](const service::LoginResult&) { ok = true; }, nullptr);
  ASSERT_TRUE(StepUntilNet([&] { return ok; }));
  ok = false;
  service::BackendClient::UpdateUserTitleDisplayName(
      {.DisplayName = "Second"}, [&](const service::UpdateUserTitleDisplayNameResult&) { ok = true; }, nullptr);
  ASSERT_TRUE(StepUntilNet([&] { return ok; }));
  EXPECT_EQ(server->store().DisplayName(*server->store().PlayerOfCustomId("second")), "Second");
  EXPECT_EQ(server->store().DisplayName(*server->store().PlayerOfCustomId("client-test")), "");
}

TEST_F(ClientTest, ForgottenOrForeignSessionsAreRefusedByTheService) {
  ClientSignIn();
  Fail("/api/time/get", 1, 401, 1002, "NotAuthenticated", "The session is missing or has expired");
  std::optional<service::ServiceError> error;
  service::BackendClient::GetTime(nullptr, [&](const service::ServiceError& e) { error = e; });
  ASSERT_TRUE(StepUntilNet([&] { return error.has_value(); }));
  EXPECT_EQ(error->HttpCode, 401);
  EXPECT_EQ(error->HttpStatus, "Unauthorized");
  service::BackendClient::ForgetAllCredentials();
  EXPECT_THROW(service::BackendClient::GetTime(nullptr, nullptr), service::NotSignedInError);
}

TEST_F(ClientTest, ASignInAnswerWhoseTokenIsNoHeaderValueFailsTheSignIn) {
  const std::string tokens[] = {"tok\nX-Evil: 1", "tok\r\nX-Evil: 1",     "",      "two words",
                                "t\tab",          std::string("t\0k", 3), "t\x7f", "tök"};
  for (const auto& token : tokens) {
    SCOPED_TRACE(testing::PrintToString(token));
    Garbage(kSignIn, nlohmann::json{{"playerId", "P"}, {"sessionToken", token}}.dump());
    int calls = 0;
    std::optional<service::ServiceError> error;
    service::BackendClient::LoginWithCustomId(
        {.CustomId = "dev", .CreateAccount = true}, [&](const service::LoginResult&) { ++calls; },
        [&](const service::ServiceError& e) {
          ++calls;
          error = e;
        });
    ASSERT_TRUE(StepUntilNet([&] { return calls > 0; }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorName, "InvalidResponse");
    EXPECT_EQ(error->ErrorMessage,
              "The service's answer has an unexpected form: 'sessionToken' is not a valid header value");
    EXPECT_FALSE(service::BackendClient::IsClientLoggedIn());
    Settle();
    EXPECT_EQ(calls, 1);
  }

  // A refused answer leaves the session that signed in before, and every later call answers
  // through its handlers.
  ClientSignIn();
  Garbage(kSignIn, nlohmann::json{{"playerId", "P"}, {"sessionToken", "tok\nX-Evil: 1"}}.dump());
  bool refused = false;
  service::BackendClient::LoginWithCustomId({.CustomId = "evil", .CreateAccount = true}, nullptr,
                                            [&](const service::ServiceError&) { refused = true; });
  ASSERT_TRUE(StepUntilNet([&] { return refused; }));
  bool time = false;
  EXPECT_NO_THROW(service::BackendClient::GetTime([&](const service::GetTimeResult&) { time = true; }, nullptr));
  ASSERT_TRUE(StepUntilNet([&] { return time; }));

  // Through the facade the sign-in ends in onFailed, signed out.
  BackendManagerTestAccess::Reset();
  Fail(kSignIn);  // the directory account's
  Garbage(kSignIn, nlohmann::json{{"playerId", "P"}, {"sessionToken", "tok\nX-Evil: 1"}}.dump());
  std::optional<service::ServiceError> failed;
  BackendManager::Login(
      nullptr, [&](const service::ServiceError& e) { failed = e; }, "");
  ASSERT_TRUE(StepUntilNet([&] { return failed.has_value(); }));
  EXPECT_EQ(failed->ErrorName, "InvalidResponse");
  EXPECT_FALSE(BackendManager::IsLoggedIn);
}

TEST_F(ClientTest, ARequestThatCannotBeBuiltFailsThroughItsHandlerNotAThrow) {
  auto settings = service::ClientSettings::FromEngineSettings(2000);
  settings.TitleId = "title\r\nX-Evil: 1";
  service::BackendClient::Configure(settings);
  int calls = 0;
  std::optional<service::ServiceError> error;
  EXPECT_NO_THROW(service::BackendClient::LoginWithCustomId(
      {.CustomId = "x", .CreateAccount = true}, [&](const service::LoginResult&) { ++calls; },
      [&](const service::ServiceError& e) {
        ++calls;
        error = e;
      }));
  EXPECT_EQ(calls, 0);  // never inside the call
  Step(0.05);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->ErrorName, "ConnectionError");
  EXPECT_EQ(error->ErrorMessage.rfind("The request could not be sent: ", 0), 0u) << error->ErrorMessage;
  Settle();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Requests(kSignIn), 0);
}

// Answers past the client's caps, from an in-test server: announced far past the cap by their
// length, or sent without a length and never ending.
class AnswerCapTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    auto announced = [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(size_t{1} << 30, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
        static const std::string block(64 << 10, ' ');
        return sink.write(block.data(), block.size());
      });
    };
    auto endless = [](int status) {
      return [status](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
          static const std::string block(64 << 10, ' ');
          if (offset == 0) return sink.write("{\"pad\": \"", 9);
          return sink.write(block.data(), block.size());
        });
      };
    };
    auto fitting = [](const httplib::Request&, httplib::Response& res) {
      // Just under the cap, and a sign-in answer.
      const std::string head = R"({"playerId": "P", "sessionToken": "T", "pad": ")", tail = "\"}";
      res.set_content(
          head + std::string(service::BackendClient::kMaxAnswerBytes - head.size() - tail.size(), 'p') + tail,
          "application/json");
    };
    auto& raw = loopback.raw();
    raw.Post("/announced/api/auth/custom-id/sign-in", announced);
    raw.Post("/endless/api/auth/custom-id/sign-in", endless(200));
    raw.Post("/endless-error/api/auth/custom-id/sign-in", endless(500));
    raw.Post("/fitting/api/auth/custom-id/sign-in", fitting);
    raw.Put("/put/announced", announced);
    raw.Put("/put/endless", endless(200));
    raw.Put("/put/fitting", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(service::BackendClient::kMaxPutAnswerBytes, 's'), "text/plain");
    });
    raw.Put("/put/one-over", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(service::BackendClient::kMaxPutAnswerBytes + 1, 's'), "text/plain");
    });
    loopback.Start();
  }
  void TearDown() override {
    loopback.Stop();
    ClientTest::TearDown();
  }
  void UseEndpoint(const std::string& prefix) {
    auto settings = service::ClientSettings::FromEngineSettings(2000);
    settings.Endpoint = loopback.Url(prefix);
    settings.RequestTimeoutMs = 10000;  // the cap ends these calls, never the time-out
    service::BackendClient::Configure(settings);
  }
  testing_support::LoopbackServer loopback;
};

TEST_F(AnswerCapTest, ServiceAnswersPastTheCapFailOnceWithAClearError) {
  for (const char* prefix : {"/announced", "/endless", "/endless-error"}) {
    SCOPED_TRACE(prefix);
    UseEndpoint(prefix);
    int successes = 0, errors = 0;
    std::optional<service::ServiceError> error;
    service::BackendClient::LoginWithCustomId(
        {.CustomId = "x", .CreateAccount = true}, [&](const service::LoginResult&) { ++successes; },
        [&](const service::ServiceError& e) {
          ++errors;
          error = e;
        });
    ASSERT_TRUE(StepUntilNet([&] { return successes + errors > 0; }, 30));
    Settle();
    EXPECT_EQ(successes, 0);
    EXPECT_EQ(errors, 1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorName, "InvalidResponse");
    EXPECT_EQ(error->ErrorMessage, "The service's answer is larger than the limit of 4194304 bytes");
    EXPECT_EQ(error->ApiEndpoint, kSignIn);
    EXPECT_FALSE(service::BackendClient::IsClientLoggedIn());
  }
  UseEndpoint("/fitting");
  bool signedIn = false;
  service::BackendClient::LoginWithCustomId(
      {.CustomId = "x", .CreateAccount = true}, [&](const service::LoginResult& r) { signedIn = r.PlayerId == "P"; },
      nullptr);
  ASSERT_TRUE(StepUntilNet([&] { return signedIn; }));
}

TEST_F(AnswerCapTest, UploadPutAnswersPastTheCapFailOnce) {
  struct Case {
    const char* path;
    bool fits;
  };
  for (const Case c : {Case{"/put/announced", false}, Case{"/put/endless", false}, Case{"/put/one-over", false},
                       Case{"/put/fitting", true}}) {
    SCOPED_TRACE(c.path);
    int calls = 0;
    std::optional<std::string> error;
    size_t answered = 0;
    service::BackendClient::SimplePutCall(
        loopback.Url(c.path), std::vector<uint8_t>(100, 'b'),
        [&](const std::vector<uint8_t>& answer) {
          ++calls;
          answered = answer.size();
        },
        [&](const std::string& e) {
          ++calls;
          error = e;
        });
    ASSERT_TRUE(StepUntilNet([&] { return calls > 0; }, 30));
    Settle();
    EXPECT_EQ(calls, 1);
    if (c.fits) {
      EXPECT_FALSE(error) << *error;
      EXPECT_EQ(answered, service::BackendClient::kMaxPutAnswerBytes);
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(*error, "Response body larger than the limit of 65536 bytes");
    }
  }
}

TEST(DateTimeTest, ParsesAndFormatsTheProtocolForm) {
  auto t = service::ParseDateTime("2026-01-31T12:34:56.789Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(service::FormatDateTime(*t), "2026-01-31T12:34:56.789Z");
  EXPECT_EQ(service::FormatDateTime(*service::ParseDateTime("2026-01-31T12:34:56Z")), "2026-01-31T12:34:56.000Z");
  for (const char* bad :
       {"", "2026-01-31", "2026-01-31T12:34:56", "2026-13-01T00:00:00Z", "2026-01-31T24:00:00Z",
        "2026-01-31T12:34:56.Z", "2026-01-31T12:34:56Zjunk", "x026-01-31T12:34:56Z",
        // signs and spaces where digits belong
        "2026-01-31T-1:00:00Z", "2026-01-31T12:-5:00Z", "2026-01-31T12:00:-9Z", "2026- 1-31T12:00:00Z",
        "+026-01-31T12:34:56Z",
        // outside the span the client's clock can hold (about 1677 to 2262)
        "1012-01-31T12:00:00.5Z", "1677-01-01T00:00:00Z", "2263-01-01T00:00:00Z", "9999-12-31T23:59:59Z"})
    EXPECT_FALSE(service::ParseDateTime(bad)) << bad;
  for (const char* good : {"1970-01-01T00:00:00Z", "1700-06-30T08:00:00.25Z", "2200-12-31T23:59:59.999999Z"}) {
    auto parsed = service::ParseDateTime(good);
    ASSERT_TRUE(parsed) << good;
  }
  EXPECT_EQ(service::FormatDateTime(*service::ParseDateTime("2200-12-31T23:59:59.999999Z")),
            "2200-12-31T23:59:59.999Z");
}

// The admin endpoint and fault descriptions of the local backend.

TEST_F(ClientTest, AdminEndpointInstallsFaultsAndSeedsState) {
  httplib::Client http("127.0.0.1", server->port());
  auto res =
      http.Post("/admin/faults", R"({"kind": "fail", "path": "/api/time/get", "errorCode": 4321, "httpCode": 503})",
                "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  for (const char* bad : {R"({"kind": "explode"})", R"({"kind": "delay", "delayMs": -1})",
                          R"({"kind": "fail", "count": 0})", R"({"kind": "fail", "httpCode": "x"})", "not json"}) {
    auto r = http.Post("/admin/faults", bad, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << bad;
  }
  ASSERT_TRUE(http.Post("/admin/title-data", R"({"data": {"k": "v"}})", "application/json"));
  EXPECT_EQ(server->store().GetTitleData(kTitle, nlohmann::json::object())["data"], (nlohmann::json{{"k", "v"}}));
  auto acc = http.Post("/admin/accounts", R"({"customId": "seeded"})", "application/json");
  ASSERT_TRUE(acc);
  EXPECT_EQ(nlohmann::json::parse(acc->body)["playerId"], server->store().PlayerOfCustomId("seeded").value_or("?"));

  ClientSignIn();
  std::optional<service::ServiceError> error;
  service::BackendClient::GetTime(nullptr, [&](const service::ServiceError& e) { error = e; });
  ASSERT_TRUE(StepUntilNet([&] { return error.has_value(); }));
  EXPECT_EQ(error->Error, 4321);
  ASSERT_TRUE(http.Delete("/admin/faults"));
}

TEST(FaultInjectorTest, CountsDownAndAppliesDelaysTogetherWithOneOtherFault) {
  devserver::FaultInjector faults;
  Fault delay;
  delay.kind = Fault::Kind::Delay;
  delay.delayMs = 5;
  delay.count = 2;
  Fault fail;
  fail.path = "/a";
  fail.count = 1;
  Fault drop;
  drop.kind = Fault::Kind::Drop;
  drop.path = "/a";
  faults.Add(delay);
  faults.Add(fail);
  faults.Add(drop);
  auto first = faults.Take("/a");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].kind, Fault::Kind::Delay);
  EXPECT_EQ(first[1].kind, Fault::Kind::Fail);
  auto second = faults.Take("/b");  // only the delay matches every path
  ASSERT_EQ(second.size(), 1u);
  auto third = faults.Take("/a");
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].kind, Fault::Kind::Drop);
  EXPECT_TRUE(faults.Take("/a").empty());
}

TEST(DevServerProcessTest, ExecutableServesOnTheWrittenPort) {
  ASSERT_TRUE(std::filesystem::exists(DevServerExecutable()));
  testing_support::TempDir dir("devserver-db");
  const std::string db = (dir / "backend.sqlite").string();
  DevServerProcess process({"--db", db, "--title-id", "T9", "--content-root", "http://127.0.0.1:7/Zentra21"});
  ASSERT_GT(process.port(), 0);
  httplib::Client http("127.0.0.1", process.port());
  httplib::Headers headers = {{"X-Bootlayer-Title", "T9"}};
  auto login = http.Post("/api/auth/custom-id/sign-in", headers, R"({"customId": "d", "createAccount": true})",
                         "application/json");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200);
  auto token = nlohmann::json::parse(login->body)["sessionToken"].get<std::string>();
  headers.emplace("X-Bootlayer-Session", token);
  auto fn = http.Post("/api/functions/run", headers, R"({"functionName": "get_content_url"})", "application/json");
  ASSERT_TRUE(fn);
  EXPECT_EQ(nlohmann::json::parse(fn->body)["functionResult"]["messageValue"], "http://127.0.0.1:7/Zentra21");
  auto wrongTitle = http.Post("/api/time/get", {{"X-Bootlayer-Title", "T1"}, {"X-Bootlayer-Session", token}}, "{}",
                              "application/json");
  ASSERT_TRUE(wrongTitle);
  EXPECT_EQ(wrongTitle->status, 400);
  EXPECT_EQ(process.Stop(), 0);
  EXPECT_TRUE(std::filesystem::exists(db));  // state kept in SQLite
}

}  // namespace
