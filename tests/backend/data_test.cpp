// Player data and publisher data: gates, null and empty answers, callback and log order.
#include <gtest/gtest.h>

#include "BackendFixture.h"

using namespace backend_test;
using engine::LogType;

namespace {

class PlayerDataTest : public BackendFixture {};

TEST_F(PlayerDataTest, SetBeforeSignInGivesFalseSilently) {
  std::optional<bool> result;
  BackendManager::SetUserData(BackendManager::StringMap{}, [&](bool ok) { result = ok; });
  EXPECT_EQ(result, false);
  BackendManager::SetUserData(BackendManager::StringMap{{"a", "1"}}, [&](bool ok) { result = ok; });
  EXPECT_EQ(result, false);
  EXPECT_TRUE(logs->lines().empty());
  EXPECT_EQ(engine::WebRequest::ActiveCount(), 0u);
}

TEST_F(PlayerDataTest, SetWithNothingToWriteIsRefusedWithAnErrorLine) {
  SignIn();
  for (auto data : {std::optional<BackendManager::StringMap>{},
                    std::optional<BackendManager::StringMap>{BackendManager::StringMap{}}}) {
    logs->Clear();
    std::optional<bool> result;
    BackendManager::SetUserData(data, [&](bool ok) {
      EXPECT_TRUE(logs->Contains(LogType::Error, "userData is null or empty"));  // the log comes first
      result = ok;
    });
    EXPECT_EQ(result, false);
  }
  EXPECT_EQ(Requests("/api/player/data/update"), 0);
}

TEST_F(PlayerDataTest, SetWritesKeysAndCallsBackBeforeLogging) {
  SignIn();
  server->store().SetPlayerDataValue("player", kTitle, PlayerId(), "keep", "k");
  std::optional<bool> result;
  BackendManager::SetUserData(BackendManager::StringMap{{"level", "7"}, {"name", "名字"}}, [&](bool ok) {
    EXPECT_FALSE(logs->Contains("Successfully updated user data"));
    result = ok;
  });
  ASSERT_TRUE(StepUntilNet([&] { return result.has_value(); }));
  EXPECT_EQ(result, true);
  EXPECT_TRUE(logs->Contains(LogType::Log, "Successfully updated user data"));
  EXPECT_EQ(server->store().PlayerDataValue("player", kTitle, PlayerId(), "level"), "7");
  EXPECT_EQ(server->store().PlayerDataValue("player", kTitle, PlayerId(), "name"), "名字");
  EXPECT_EQ(server->store().PlayerDataValue("player", kTitle, PlayerId(), "keep"), "k");
}

TEST_F(PlayerDataTest, SetFailureGivesFalseThenTwoInfoLines) {
  SignIn();
  Fail("/api/player/data/update", 1, 400, 1004, "InvalidParams", "bad data");
  std::optional<bool> result;
  BackendManager::SetUserData(BackendManager::StringMap{{"a", "1"}}, [&](bool ok) {
    EXPECT_FALSE(logs->Contains("Got error setting user data"));
    result = ok;
  });
  ASSERT_TRUE(StepUntilNet([&] { return result.has_value(); }));
  EXPECT_EQ(result, false);
  auto lines = logs->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].type, LogType::Log);
  EXPECT_EQ(lines[0].message, "Got error setting user data");
  EXPECT_EQ(lines[1].type, LogType::Log);
  EXPECT_EQ(lines[1].message, "/api/player/data/update: bad data\nHTTP 400 BadRequest\nError 1004 InvalidParams");
}

TEST_F(PlayerDataTest, DeleteWithNothingToRemoveGivesFalseSilently) {
  for (bool signedIn : {false, true}) {
    if (signedIn) SignIn();
    for (auto keys : {std::optional<std::vector<std::string>>{},
                      std::optional<std::vector<std::string>>{std::vector<std::string>{}}}) {
      std::optional<bool> result;
      BackendManager::DeleteUserData(keys, [&](bool ok) { result = ok; });
      EXPECT_EQ(result, false);
    }
  }
  EXPECT_TRUE(logs->lines().empty());
  EXPECT_EQ(Requests("/api/player/data/update"), 0);
}

TEST_F(PlayerDataTest, DeleteRemovesOnlyTheListedKeys) {
  SignIn();
  for (const char* k : {"a", "b", "c"}) server->store().SetPlayerDataValue("player", kTitle, PlayerId(), k, k);
  std::optional<bool> result;
  BackendManager::DeleteUserData(std::vector<std::string>{"a", "c"}, [&](bool ok) { result = ok; });
  ASSERT_TRUE(StepUntilNet([&] { return result.has_value(); }));
  EXPECT_EQ(result, true);
  EXPECT_TRUE(logs->Contains("Successfully updated user data"));
  EXPECT_FALSE(server->store().PlayerDataValue("player", kTitle, PlayerId(), "a"));
  EXPECT_EQ(server->store().PlayerDataValue("player", kTitle, PlayerId(), "b"), "b");
  EXPECT_FALSE(server->store().PlayerDataValue("player", kTitle, PlayerId(), "c"));
}

TEST_F(PlayerDataTest, GetWithoutPlayerIdGivesNullAfterTheErrorLine) {
  bool called = false;
  BackendManager::GetUserData([&](std::shared_ptr<service::UserDataMap> data) {
    EXPECT_TRUE(logs->Contains(LogType::Error, "mBackendID is null or empty"));
    EXPECT_EQ(data, nullptr);
    called = true;
  });
  EXPECT_TRUE(called);
  BackendManagerTestAccess::SetBackendId(std::string());
  called = false;
  BackendManager::GetUserData([&](std::shared_ptr<service::UserDataMap> data) { called = !data; });
  EXPECT_TRUE(called);
}

TEST_F(PlayerDataTest, GetHandsOverRecordsAndTellsEmptyFromNull) {
  SignIn();
  std::shared_ptr<service::UserDataMap> received;
  bool called = false;
  BackendManager::GetUserData([&](std::shared_ptr<service::UserDataMap> data) {
    received = data;
    called = true;
  });
  ASSERT_TRUE(StepUntilNet([&] { return called; }));
  ASSERT_TRUE(received);  // an empty map, not null
  EXPECT_TRUE(received->empty());
  EXPECT_TRUE(logs->Contains("Got user data:"));

  server->store().SetPlayerDataValue("player", kTitle, PlayerId(), "gold", "100");
  called = false;
  BackendManager::GetUserData([&](std::shared_ptr<service::UserDataMap> data) {
    received = data;
    called = true;
  });
  ASSERT_TRUE(StepUntilNet([&] { return called; }));
  ASSERT_TRUE(received);
  ASSERT_EQ(received->count("gold"), 1u);
  EXPECT_EQ(received->at("gold").Value, "100");
  EXPECT_EQ(received->at("gold").Permission, service::UserDataPermission::Private);
  EXPECT_GT(received->at("gold").LastUpdated, service::DateTime{});

  logs->Clear();
  Garbage("/api/player/data/get", R"({"dataVersion": 3})");
  called = false;
  BackendManager::GetUserData([&](std::shared_ptr<service::UserDataMap> data) {
    EXPECT_TRUE(logs->Contains("No UserData found"));
    received = data;
    called = true;
  });
  ASSERT_TRUE(StepUntilNet([&] { return called; }));
  EXPECT_EQ(received, nullptr);
}

TEST_F(PlayerDataTest, GetFailureLogsThenGivesNull) {
  SignIn();
  Fail("/api/player/data/get", 1, 500, 1999, "InjectedFault", "read failed");
  bool called = false;
  BackendManager::GetUserData([&](std::shared_ptr<service::UserDataMap> data) {
    EXPECT_EQ(data, nullptr);
    EXPECT_TRUE(logs->Contains(LogType::Log, "Got error retrieving user data:"));
    EXPECT_TRUE(logs->Contains(LogType::Log, "/api/player/data/get: read failed"));
    called = true;
  });
  ASSERT_TRUE(StepUntilNet([&] { return called; }));
}

TEST_F(PlayerDataTest, AbsentCallbacksStillSend) {
  SignIn();
  BackendManager::SetUserData(BackendManager::StringMap{{"x", "1"}}, nullptr);
  ASSERT_TRUE(StepUntilNet([&] { return logs->Contains("Successfully updated user data"); }));
  EXPECT_EQ(server->store().PlayerDataValue("player", kTitle, PlayerId(), "x"), "1");
  logs->Clear();
  BackendManager::DeleteUserData(std::vector<std::string>{"x"}, nullptr);
  ASSERT_TRUE(StepUntilNet([&] { return logs->Contains("Successfully updated user data"); }));
  EXPECT_FALSE(server->store().PlayerDataValue("player", kTitle, PlayerId(), "x"));
  logs->Clear();
  BackendManager::GetUserData(nullptr);
  ASSERT_TRUE(StepUntilNet([&] { return logs->Contains("Got user data:"); }));
}

class PublisherDataTest : public BackendFixture {};

TEST_F(PublisherDataTest, ReadBeforeSignInGoesStraightToOnFailed) {
  int failed = 0;
  BackendManager::ClientGetUserPublisherData([](std::shared_ptr<BackendManager::StringMap>) { ADD_FAILURE(); },
                                             [&] { ++failed; });
  EXPECT_EQ(failed, 1);
  BackendManager::ClientGetUserPublisherData([](std::shared_ptr<BackendManager::StringMap>) { ADD_FAILURE(); },
                                             nullptr);
  EXPECT_TRUE(logs->lines().empty());
  EXPECT_EQ(engine::WebRequest::ActiveCount(), 0u);
}

TEST_F(PublisherDataTest, ReadHandsOverValuesOnlyAndTellsEmptyFromNull) {
  SignIn();
  const auto Read = [&] {
    std::shared_ptr<BackendManager::StringMap> received;
    bool called = false;
    BackendManager::ClientGetUserPublisherData(
        [&](std::shared_ptr<BackendManager::StringMap> m) {
          received = m;
          called = true;
        },
        [] { ADD_FAILURE(); });
    EXPECT_TRUE(StepUntilNet([&] { return called; }));
    return received;
  };
  auto empty = Read();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  server->store().SetPlayerDataValue("publisher", "OTHER-GAME", PlayerId(), "promo_game_b", "level 12");
  auto values = Read();
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, (BackendManager::StringMap{{"promo_game_b", "level 12"}}));

  Garbage("/api/publisher/data/get", "{}");
  EXPECT_EQ(Read(), nullptr);
}

TEST_F(PublisherDataTest, ReadFailureCallsOnFailedThenLogsTheReportAtInfo) {
  SignIn();
  Fail("/api/publisher/data/get", 1, 500, 1999, "InjectedFault", "publisher store down");
  bool failed = false;
  BackendManager::ClientGetUserPublisherData([](std::shared_ptr<BackendManager::StringMap>) { ADD_FAILURE(); },
                                             [&] {
                                               EXPECT_FALSE(logs->Contains("publisher store down"));
                                               failed = true;
                                             });
  ASSERT_TRUE(StepUntilNet([&] { return failed && logs->Contains("publisher store down"); }));
  EXPECT_TRUE(logs->Contains(LogType::Log, "/api/publisher/data/get: publisher store down"));
}

TEST_F(PublisherDataTest, WriteBeforeSignInThrowsAndSendsNothing) {
  EXPECT_THROW(BackendManager::ClientSetUserPublisherData(BackendManager::StringMap{{"a", "1"}}, std::nullopt),
               service::NotSignedInError);
  Settle();
  EXPECT_EQ(Requests("/api/publisher/data/update"), 0);
  EXPECT_TRUE(logs->lines().empty());
}

TEST_F(PublisherDataTest, WriteIsPublicAndVisibleToTheOtherTitles) {
  SignIn();
  server->store().SetPlayerDataValue("publisher", kTitle, PlayerId(), "old", "x");
  BackendManager::ClientSetUserPublisherData(BackendManager::StringMap{{"promo_game_a", "installed"}},
                                             std::vector<std::string>{"old"});
  ASSERT_TRUE(StepUntilNet([&] { return logs->Contains("交叉推广:上传其他游戏推广本游戏数据成功"); }));
  EXPECT_EQ(server->store().PlayerDataValue("publisher", "OTHER-GAME", PlayerId(), "promo_game_a"), "installed");
  EXPECT_EQ(server->store().DataPermission("publisher", "OTHER-GAME", PlayerId(), "promo_game_a"), "Public");
  EXPECT_FALSE(server->store().PlayerDataValue("publisher", kTitle, PlayerId(), "old"));
}

TEST_F(PublisherDataTest, WriteWithNothingIsStillSent) {
  SignIn();
  BackendManager::ClientSetUserPublisherData(std::nullopt, std::nullopt);
  ASSERT_TRUE(StepUntilNet([&] { return logs->Contains(LogType::Log, "交叉推广:上传其他游戏推广本游戏数据成功"); }));
  EXPECT_EQ(Requests("/api/publisher/data/update"), 1);
}

TEST_F(PublisherDataTest, WriteFailureLogsTheReportAtErrorLevel) {
  SignIn();
  Fail("/api/publisher/data/update", 1, 500, 1999, "InjectedFault", "write refused");
  BackendManager::ClientSetUserPublisherData(BackendManager::StringMap{{"a", "1"}}, std::nullopt);
  ASSERT_TRUE(
      StepUntilNet([&] { return logs->Contains(LogType::Error, "/api/publisher/data/update: write refused"); }));
}

}  // namespace
