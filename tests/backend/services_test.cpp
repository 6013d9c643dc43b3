// Server time, remote configuration with its integer mirror, loading-step events, and the
// account links (display name, contact e-mail).
#include <chrono>
#include <climits>
#include <set>

#include <gtest/gtest.h>

#include "BackendFixture.h"

using namespace backend_test;
using engine::LogType;
using engine::PlayerPrefs;

namespace {

class ServicesTest : public BackendFixture {
 protected:
  std::shared_ptr<BackendManager::StringMap> ReadConfig() {
    std::shared_ptr<BackendManager::StringMap> received;
    bool called = false;
    BackendManager::GetRemoteConfig([&](std::shared_ptr<BackendManager::StringMap> m) {
      received = m;
      called = true;
    });
    EXPECT_TRUE(StepUntilNet([&] { return called; }));
    return received;
  }
};

TEST_F(ServicesTest, RemoteConfigMirrorsWholeNumbersIntoIntegerPreferences) {
  SignIn();
  PlayerPrefs::SetInt("abc", 99);
  server->store().SetTitleData(kTitle, {{"a", "12"},
                                        {"b", "-3"},
                                        {"c", " 7 "},
                                        {"min", "-2147483648"},
                                        {"plus", "+5"},
                                        {"tabs", "\t42\n"},
                                        {"d", "1.5"},
                                        {"abc", "abc"},
                                        {"empty", ""},
                                        {"big", "2147483648"},
                                        {"sign", "-"},
                                        {"inner", "1 2"},
                                        {"KEY_FORCE_UPDATE_CONFIG", R"({"GooglePlay":{"version":"1.2.0"}})"}});
  auto config = ReadConfig();
  ASSERT_TRUE(config);
  EXPECT_EQ(config, BackendManager::TitleData);  // the same map object
  EXPECT_EQ(config->size(), 13u);
  EXPECT_TRUE(logs->Contains(LogType::Log, "[AppUpdate] GetRemoteConfig start"));
  const std::pair<const char*, int> kept[] = {{"a", 12},          {"b", -3},   {"c", 7},
                                              {"min", INT32_MIN}, {"plus", 5}, {"tabs", 42}};
  for (const auto& [key, value] : kept) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(PlayerPrefs::HasKey(key));
    EXPECT_EQ(PlayerPrefs::GetInt(key, -1), value);
  }
  for (const char* key : {"d", "empty", "big", "sign", "inner", "KEY_FORCE_UPDATE_CONFIG"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(PlayerPrefs::HasKey(key));
  }
  EXPECT_EQ(PlayerPrefs::GetInt("abc", 0), 99);  // skipped, the old value stays
}

TEST_F(ServicesTest, RemoteConfigBeforeSignInCallsBackWithNullThenLogs) {
  bool called = false;
  BackendManager::GetRemoteConfig([&](std::shared_ptr<BackendManager::StringMap> m) {
    EXPECT_EQ(m, nullptr);
    EXPECT_TRUE(logs->lines().empty());
    called = true;
  });
  EXPECT_TRUE(called);
  EXPECT_TRUE(logs->Contains(LogType::Log, "GetRemoteConfig failed : IsLoggedIn = false"));
  logs->Clear();
  BackendManager::GetRemoteConfig(nullptr);
  EXPECT_TRUE(logs->Contains(LogType::Log, "GetRemoteConfig failed : IsLoggedIn = false"));
  EXPECT_EQ(engine::WebRequest::ActiveCount(), 0u);
}

TEST_F(ServicesTest, RemoteConfigEmptyAndMissingMaps) {
  SignIn();
  auto empty = ReadConfig();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(BackendManager::TitleData, empty);

  Garbage("/api/title/data/get", "{}");
  EXPECT_EQ(ReadConfig(), nullptr);
  EXPECT_EQ(BackendManager::TitleData, empty);  // kept
}

TEST_F(ServicesTest, RemoteConfigFailureKeepsTitleData) {
  SignIn();
  server->store().SetTitleData(kTitle, {{"x", "1"}});
  auto first = ReadConfig();
  ASSERT_TRUE(first);
  logs->Clear();
  Fail("/api/title/data/get", 1, 500, 1999, "InjectedFault", "config unavailable");
  EXPECT_EQ(ReadConfig(), nullptr);
  EXPECT_EQ(BackendManager::TitleData, first);
  auto lines = logs->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].message, "[AppUpdate] GetRemoteConfig start");
  EXPECT_EQ(lines[1].type, LogType::Error);
  EXPECT_EQ(lines[1].message, "GetRemoteConfig failed.");
  EXPECT_EQ(lines[2].type, LogType::Error);
  EXPECT_EQ(lines[2].message.rfind("/api/title/data/get: config unavailable\n", 0), 0u);
}

TEST_F(ServicesTest, LoadEventsAreSentOnlyWhileSignedIn) {
  BackendManager::TrackLoadEvent("LoginVelmora");
  Settle();
  EXPECT_TRUE(server->store().Events().empty());
  EXPECT_TRUE(logs->lines().empty());

  SignIn();
  BackendManager::TrackLoadEvent("DeCompress");
  BackendManager::TrackLoadEvent(std::string());
  BackendManager::TrackLoadEvent(std::nullopt);
  ASSERT_TRUE(StepUntilNet([&] { return server->store().Events().size() == 3 && logs->lines().size() == 3; }));
  auto events = server->store().Events();
  std::multiset<std::string> bodies;
  for (const auto& e : events) {
    EXPECT_EQ(e["name"], "LoadingStep");
    EXPECT_EQ(e["player"], PlayerId());
    EXPECT_EQ(e["body"].size(), 1u);
    bodies.insert(e["body"]["SubName"].dump());
  }
  EXPECT_EQ(bodies, (std::multiset<std::string>{"\"DeCompress\"", "\"\"", "null"}));
  EXPECT_TRUE(logs->Contains(LogType::Log, "[BackendAnalytics] TrackLoadEvent Success:DeCompress"));
}

TEST_F(ServicesTest, LoadEventFailureLogsTheReport) {
  SignIn();
  Fail("/api/events/write", 1, 500, 1999, "InjectedFault", "events down");
  BackendManager::TrackLoadEvent("ClearCache");
  ASSERT_TRUE(StepUntilNet([&] { return logs->Contains(LogType::Error, "/api/events/write: events down"); }));
  EXPECT_FALSE(logs->Contains("TrackLoadEvent Success"));
}

TEST_F(ServicesTest, ServerTimeBeforeSignInThrowsAndChangesNothing) {
  auto before = BackendManager::ServerTime;
  EXPECT_THROW(BackendManager::GetServerTimeUtc(), service::NotSignedInError);
  EXPECT_EQ(BackendManager::ServerTime, before);
  EXPECT_FALSE(BackendManager::ServerTimeVeryfied);
  EXPECT_EQ(engine::WebRequest::ActiveCount(), 0u);
}

TEST_F(ServicesTest, ServerTimeIsTheBackendsAndAFailureFallsBackToTheDevice) {
  SignIn();
  EXPECT_TRUE(BackendManager::ServerTimeVeryfied);
  Garbage("/api/time/get", R"({"time": "2031-05-04T03:02:01.500Z"})");
  BackendManager::GetServerTimeUtc();
  ASSERT_TRUE(StepUntilNet([&] { return logs->Contains("Backend Server time: "); }));
  EXPECT_TRUE(logs->Contains(LogType::Log, "Backend Server time: 05/04/2031 03:02:01"));
  EXPECT_EQ(BackendManager::ServerTime, *service::ParseDateTime("2031-05-04T03:02:01.500Z"));

  Fail("/api/time/get");
  auto before = std::chrono::system_clock::now();
  BackendManager::GetServerTimeUtc();
  ASSERT_TRUE(StepUntilNet([&] { return logs->Contains("GetServerTimeUtc failed : "); }));
  EXPECT_TRUE(BackendManager::ServerTimeVeryfied);
  EXPECT_GE(BackendManager::ServerTime, before);
  EXPECT_TRUE(logs->Contains(LogType::Error, "GetServerTimeUtc failed : /api/time/get: Injected failure\nHTTP 500"));
}

TEST_F(ServicesTest, ServerFunctionAnswersTheContentRoot) {
  SignIn();
  std::optional<nlohmann::json> result;
  service::BackendClient::ExecuteFunction(
      {.FunctionName = "get_content_url", .FunctionParameter = nullptr, .GeneratePlayStreamEvent = false},
      [&](const service::ExecuteFunctionResult& r) { result = r.FunctionResult; }, nullptr);
  ASSERT_TRUE(StepUntilNet([&] { return result.has_value(); }));
  EXPECT_EQ(*result, (nlohmann::json{{"messageValue", "http://127.0.0.1:1/Zentra21"}}));
}

class LinksTest : public BackendFixture {};

TEST_F(LinksTest, FriendTagBeforeSignInGivesFalseAtOnce) {
  std::optional<bool> result;
  BackendManager::BindSocialFriendTag("Friend#1", [&](bool ok) { result = ok; });
  EXPECT_EQ(result, false);
  EXPECT_TRUE(logs->lines().empty());
}

TEST_F(LinksTest, FriendTagLogsTheNameTheBackendReturns) {
  SignIn();
  std::optional<bool> result;
  BackendManager::BindSocialFriendTag("  Friend#1234  ", [&](bool ok) {
    EXPECT_TRUE(logs->Contains("BackendAnalytics The player's display name is now: Friend#1234"));
    result = ok;
  });
  ASSERT_TRUE(StepUntilNet([&] { return result.has_value(); }));
  EXPECT_EQ(result, true);
  EXPECT_FALSE(logs->Contains("now:   Friend"));
  EXPECT_EQ(server->store().DisplayName(PlayerId()), "Friend#1234");
}

TEST_F(LinksTest, FriendTagRejectedLogsBeforeFalse) {
  SignIn();
  std::optional<bool> result;
  BackendManager::BindSocialFriendTag("x", [&](bool ok) {
    EXPECT_TRUE(logs->Contains(LogType::Error, "/api/account/display-name/update: Invalid input parameters"));
    result = ok;
  });
  ASSERT_TRUE(StepUntilNet([&] { return result.has_value(); }));
  EXPECT_EQ(result, false);
  EXPECT_TRUE(logs->Contains(LogType::Error, "displayName: must have 3 to 25 characters"));
}

TEST_F(LinksTest, EmailBeforeSignInThrows) {
  bool called = false;
  EXPECT_THROW(BackendManager::LinkEmail(
                   "a@b.example", [&] { called = true; }, [&] { called = true; }),
               service::NotSignedInError);
  Settle();
  EXPECT_FALSE(called);
  EXPECT_EQ(Requests("/api/account/contact-email/set"), 0);
}

TEST_F(LinksTest, EmailAcceptedAndRejected) {
  SignIn();
  bool ok = false;
  BackendManager::LinkEmail(
      "player@mail.example", [&] { ok = true; }, [] { ADD_FAILURE(); });
  ASSERT_TRUE(StepUntilNet([&] { return ok; }));
  EXPECT_EQ(server->store().ContactEmail(PlayerId()), "player@mail.example");
  EXPECT_TRUE(logs->lines().empty());

  bool failed = false;
  BackendManager::LinkEmail(
      "not an address", [] { ADD_FAILURE(); },
      [&] {
        EXPECT_TRUE(logs->lines().empty());  // onFailed comes before the report
        failed = true;
      });
  ASSERT_TRUE(StepUntilNet([&] { return failed; }));
  EXPECT_TRUE(
      logs->Contains(LogType::Error, "Error 1006 InvalidEmailAddress\nemailAddress: must be an e-mail address"));
  EXPECT_EQ(server->store().ContactEmail(PlayerId()), "player@mail.example");

  logs->Clear();
  BackendManager::LinkEmail("bad", nullptr, nullptr);
  ASSERT_TRUE(StepUntilNet([&] { return logs->Contains(LogType::Error, "InvalidEmailAddress"); }));
}

}  // namespace
