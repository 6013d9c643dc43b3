// Sign-in: success, failure, time-out, a second Login, the ignored title argument, and the
// profile accessors.
#include <chrono>

#include <gtest/gtest.h>

#include "BackendFixture.h"

using namespace backend_test;
using engine::LogType;

namespace {

class LoginTest : public BackendFixture {};

TEST_F(LoginTest, SuccessCallsOnSuccessBeforeProfileAndTimeAreRequested) {
  size_t activeInCallback = 99;
  int profileRequestsInCallback = -1, calls = 0;
  bool failed = false;
  BackendManager::Login(
      [&] {
        ++calls;
        EXPECT_TRUE(BackendManager::IsLoggedIn);
        activeInCallback = engine::WebRequest::ActiveCount();
        profileRequestsInCallback = Requests("/api/player/profile/get") + Requests("/api/time/get");
      },
      [&](const service::ServiceError&) { failed = true; }, "");
  ASSERT_TRUE(StepUntilNet([&] { return calls == 1; }));
  EXPECT_EQ(activeInCallback, 0u);  // neither the profile nor the time request was sent yet
  EXPECT_EQ(profileRequestsInCallback, 0);
  ASSERT_TRUE(StepUntilNet([&] { return BackendManager::ServerTimeVeryfied && BackendManager::GetPlayerProfile(); }));
  Settle();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(failed);
  EXPECT_EQ(Requests("/api/player/profile/get"), 1);
  EXPECT_EQ(Requests("/api/time/get"), 1);

  auto player = server->store().PlayerOfCustomId(DeviceId());
  ASSERT_TRUE(player);
  EXPECT_EQ(PlayerId(), *player);
  EXPECT_TRUE(logs->Contains(LogType::Log, "Backend Login completed BackendId : " + *player));
  EXPECT_TRUE(logs->Contains(LogType::Log, "Backend Server time: "));
  ASSERT_TRUE(BackendManager::BackendEntityKey);
  EXPECT_EQ(BackendManager::BackendEntityKey->Id, server->store().EntityOf(*player));
  EXPECT_EQ(BackendManager::BackendEntityKey->Type, "title_player_account");
  // The directory account was signed into first; its id is not logged anywhere.
  EXPECT_TRUE(server->store().PlayerOfCustomId(kDirectoryId));
  for (const auto& m : logs->messages()) EXPECT_EQ(m.find(kDirectoryId), std::string::npos) << m;
}

TEST_F(LoginTest, FailureLogsReportCallsOnFailedAndFallsBackToDeviceTime) {
  Fail(kSignIn, -1, 503, 1234, "Maintenance", "Down for maintenance");
  std::optional<service::ServiceError> received;
  bool succeeded = false;
  auto before = std::chrono::system_clock::now();
  BackendManager::Login([&] { succeeded = true; }, [&](const service::ServiceError& e) { received = e; }, "");
  ASSERT_TRUE(StepUntilNet([&] { return received.has_value(); }));
  auto after = std::chrono::system_clock::now();
  EXPECT_FALSE(succeeded);
  EXPECT_EQ(received->Error, 1234);
  EXPECT_EQ(received->ErrorName, "Maintenance");
  EXPECT_EQ(received->HttpCode, 503);
  EXPECT_TRUE(logs->Contains(LogType::Log, "Backend Login error : Down for maintenance"));  // the directory
  EXPECT_TRUE(logs->Contains(LogType::Log, "Backend Login failed : Down for maintenance"));
  const std::string report = received->GenerateErrorReport();
  EXPECT_EQ(report,
            std::string(kSignIn) + ": Down for maintenance\nHTTP 503 ServiceUnavailable\nError 1234 Maintenance");
  EXPECT_TRUE(logs->Contains(LogType::Error, report));
  EXPECT_TRUE(logs->Contains(LogType::Error, "GetServerTimeUtc failed : " + report));
  EXPECT_FALSE(BackendManager::IsLoggedIn);
  EXPECT_FALSE(BackendManager::ServerTimeVeryfied);
  EXPECT_FALSE(BackendManager::BackendEntityKey);
  EXPECT_GE(BackendManager::ServerTime, before);
  EXPECT_LE(BackendManager::ServerTime, after);
  // Lines in order: failed, report, then the time fallback.
  auto msgs = logs->messages();
  auto at = [&](const std::string& text) {
    for (size_t i = 0; i < msgs.size(); ++i)
      if (msgs[i].find(text) == 0) return static_cast<int>(i);
    return -1;
  };
  EXPECT_LT(at("Backend Login failed : "), at(report));
  EXPECT_LT(at(report), at("GetServerTimeUtc failed : "));
}

TEST_F(LoginTest, ServerSlowerThanTheTimeOutGivesTheErrorPath) {
  Delay(kSignIn, 2500);
  std::optional<service::ServiceError> received;
  bool succeeded = false;
  BackendManager::Login([&] { succeeded = true; }, [&](const service::ServiceError& e) { received = e; }, "");
  ASSERT_TRUE(StepUntilNet([&] { return received.has_value(); }, 20));
  EXPECT_FALSE(succeeded);
  EXPECT_EQ(received->Error, static_cast<int>(service::ClientErrorCode::ConnectionError));
  EXPECT_EQ(received->ErrorName, "ConnectionError");
  EXPECT_EQ(received->HttpCode, 0);
  EXPECT_FALSE(BackendManager::IsLoggedIn);
  EXPECT_TRUE(logs->Contains(LogType::Log, "Backend Login failed : "));
  EXPECT_TRUE(logs->Contains(LogType::Error, "GetServerTimeUtc failed : "));
}

TEST_F(LoginTest, SecondLoginOnlyReportsSuccess) {
  SignIn();
  int signIns = Requests(kSignIn), profiles = Requests("/api/player/profile/get"), times = Requests("/api/time/get");
  int calls = 0;
  BackendManager::Login([&] { ++calls; }, nullptr, "");
  ASSERT_TRUE(StepUntilNet([&] { return calls > 0; }));
  Settle();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Requests(kSignIn), signIns);
  EXPECT_EQ(Requests("/api/player/profile/get"), profiles);
  EXPECT_EQ(Requests("/api/time/get"), times);
}

TEST_F(LoginTest, TitleArgumentIsIgnored) {
  bool ok = false;
  BackendManager::Login([&] { ok = true; }, nullptr, "SOME-OTHER-TITLE");
  ASSERT_TRUE(StepUntilNet([&] { return ok; }));
  EXPECT_EQ(service::BackendClient::settings().TitleId, kTitle);
}

TEST_F(LoginTest, WrongTitleSettingIsRefusedByTheService) {
  engine::Settings::SetValue("titleId", "NOT-OURS");
  std::optional<service::ServiceError> received;
  BackendManager::Login(
      nullptr, [&](const service::ServiceError& e) { received = e; }, kTitle);
  ASSERT_TRUE(StepUntilNet([&] { return received.has_value(); }));
  EXPECT_EQ(received->ErrorName, "InvalidTitle");
}

TEST_F(LoginTest, AbsentCallbacksAreSkipped) {
  BackendManager::Login(nullptr, nullptr, "");
  ASSERT_TRUE(StepUntilNet([&] { return BackendManager::ServerTimeVeryfied; }));
  EXPECT_TRUE(BackendManager::IsLoggedIn);

  BackendManagerTestAccess::Reset();
  Fail(kSignIn, -1);
  BackendManager::Login(nullptr, nullptr, "");
  ASSERT_TRUE(StepUntilNet([&] { return logs->Contains("GetServerTimeUtc failed : "); }));
  EXPECT_FALSE(BackendManager::IsLoggedIn);
}

TEST_F(LoginTest, ProfileLocationsReachTheAccessors) {
  std::string player = server->store().EnsureAccount(DeviceId());
  server->store().SetLocations(
      player, nlohmann::json::array({{{"countryCode", "JP"}, {"continentCode", "AS"}}, {{"countryCode", "DE"}}}));
  EXPECT_EQ(BackendManager::GetCountryCode(), std::nullopt);
  SignIn();
  EXPECT_EQ(BackendManager::GetCountryCode(), std::optional<std::string>("JP"));
  EXPECT_EQ(BackendManager::GetContinentCode(), service::ContinentCode::AS);
  ASSERT_TRUE(BackendManager::GetPlayerProfile());
  EXPECT_EQ(BackendManager::GetPlayerProfile()->PlayerId, player);
}

TEST_F(LoginTest, ProfileErrorKeepsThePreviousProfile) {
  Fail("/api/player/profile/get", 1, 500, 1999, "InjectedFault", "profile store down");
  SignIn();
  EXPECT_FALSE(BackendManager::GetPlayerProfile());
  EXPECT_EQ(BackendManager::GetCountryCode(), std::nullopt);
}

TEST_F(LoginTest, ProfileErrorIsLoggedAsReport) {
  Fail("/api/player/profile/get", 1, 500, 1999, "InjectedFault", "profile store down");
  bool ok = false;
  BackendManager::Login([&] { ok = true; }, nullptr, "");
  ASSERT_TRUE(StepUntilNet([&] { return ok && logs->Contains(LogType::Error, "profile store down"); }));
  EXPECT_TRUE(logs->Contains(LogType::Error, "/api/player/profile/get: profile store down\nHTTP 500"));
}

struct AccessorCase {
  const char* name;
  std::optional<std::vector<service::PlayerLocation>> locations;
  bool hasProfile;
  std::optional<std::string> country;
  std::optional<service::ContinentCode> continent;
};

TEST_F(LoginTest, AccessorsLookAtTheFirstLocationOnly) {
  using service::ContinentCode;
  const AccessorCase cases[] = {
      {"no profile", std::nullopt, false, std::nullopt, std::nullopt},
      {"no location list", std::nullopt, true, std::nullopt, std::nullopt},
      {"empty list", std::vector<service::PlayerLocation>{}, true, std::nullopt, std::nullopt},
      {"only second has codes", std::vector<service::PlayerLocation>{{}, {std::string("DE"), ContinentCode::EU}}, true,
       std::nullopt, std::nullopt},
      {"first has both", std::vector<service::PlayerLocation>{{std::string("BR"), ContinentCode::SA}}, true,
       std::string("BR"), ContinentCode::SA},
      {"continent without country", std::vector<service::PlayerLocation>{{std::nullopt, ContinentCode::OC}}, true,
       std::nullopt, ContinentCode::OC},
      {"country without continent", std::vector<service::PlayerLocation>{{std::string("US"), std::nullopt}}, true,
       std::string("US"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<service::PlayerProfile> profile;
    if (c.hasProfile) {
      profile = std::make_shared<service::PlayerProfile>();
      profile->Locations = c.locations;
    }
    BackendManagerTestAccess::SetProfile(profile);
    EXPECT_EQ(BackendManager::GetCountryCode(), c.country);
    EXPECT_EQ(BackendManager::GetContinentCode(), c.continent);
  }
  EXPECT_TRUE(logs->lines().empty());
}

}  // namespace

namespace {

TEST_F(LoginTest, WithoutTheDirectorySettingTheBindingFailsAndTheSignInGoesOn) {
  engine::Settings::Set({{"titleId", kTitle}, {"backendEndpoint", server->baseUrl()}});
  bool ok = false;
  BackendManager::Login([&] { ok = true; }, nullptr, "");
  ASSERT_TRUE(StepUntilNet([&] { return ok; }));
  EXPECT_TRUE(logs->Contains(LogType::Log, "Backend Login error : Invalid input parameters"));
  EXPECT_TRUE(BackendManager::IsLoggedIn);
  EXPECT_FALSE(BackendManagerTestAccess::SystemUserLogin());
}

}  // namespace
