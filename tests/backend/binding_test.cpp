// The advertising-identifier binding's roads, and the directory record with its loop.
#include <gtest/gtest.h>

#include "BackendFixture.h"

using namespace backend_test;
using engine::LogType;

namespace {

constexpr const char* kPreference = "adid_account_bind_succ";

class BindingTest : public BackendFixture {
 protected:
  // Runs one binding on its own and returns its result; `continuations` counts the callback.
  bool Bind(int* continuations) {
    auto completion = BackendManager::CheckAndBindThisDeviceAdId([continuations] { ++*continuations; });
    bool done = StepUntilNet([&] { return completion->isDone(); });
    EXPECT_TRUE(done);
    EXPECT_EQ(*continuations, 1);
    return completion->result();
  }
  // Writes the directory entry adId -> device identifier.
  void DirectoryEntry(const std::string& adId, const std::string& deviceId) {
    std::string directory = server->store().EnsureAccount(kDirectoryId);
    server->store().SetPlayerDataValue("player", kTitle, directory, adId, deviceId);
  }
  // Logs in through Login and waits until signed in.
  void LoginAndWait() {
    bool ok = false;
    BackendManager::Login([&] { ok = true; },
                          [](const service::ServiceError& e) { ADD_FAILURE() << e.GenerateErrorReport(); }, "");
    ASSERT_TRUE(StepUntilNet([&] { return ok; }));
    Settle();
  }
};

TEST_F(BindingTest, WithoutAdvertisingIdEndsFalseAndTheNormalSignInFollows) {
  // No Google Play services class on this device.
  LoginAndWait();
  EXPECT_TRUE(logs->Contains("Backend adId:"));
  EXPECT_FALSE(logs->Contains(" Backend Before Got user data"));
  EXPECT_TRUE(BackendManager::IsLoggedIn);
  EXPECT_EQ(PlayerId(), server->store().PlayerOfCustomId(DeviceId()).value_or("?"));
  EXPECT_EQ(engine::PlayerPrefs::GetInt(kPreference, 0), 0);
}

TEST_F(BindingTest, AdvertisingIdComesFromTheBridgeAndIsEmptyOffAndroid) {
  EXPECT_EQ(BackendManager::GetAndroidAdvertiserId(), "");
  SetAdvertisingId("38400000-8cf0-11bd-b23e-10b96e40000d");
  EXPECT_EQ(BackendManager::GetAndroidAdvertiserId(), "38400000-8cf0-11bd-b23e-10b96e40000d");
  engine::Application::SetPlatform(engine::RuntimePlatform::LinuxPlayer);
  EXPECT_EQ(BackendManager::GetAndroidAdvertiserId(), "");
}

TEST_F(BindingTest, WithoutDirectoryEntryTheOwnAccountIsCreated) {
  SetAdvertisingId("AD-1");
  int continuations = 0;
  EXPECT_FALSE(Bind(&continuations));
  EXPECT_TRUE(logs->Contains("Backend adId:AD-1"));
  EXPECT_TRUE(logs->Contains(" Backend Got user data:"));
  EXPECT_TRUE(logs->Contains(" Backend No Ad Id"));
  EXPECT_FALSE(BackendManager::IsLoggedIn);
  EXPECT_TRUE(BackendManagerTestAccess::SystemUserLogin());
  EXPECT_EQ(BackendManagerTestAccess::SystemBackendID(), server->store().PlayerOfCustomId(kDirectoryId).value_or("?"));
  ASSERT_TRUE(BackendManager::SystemBackendEntityKey);

  LoginAndWait();
  EXPECT_EQ(PlayerId(), server->store().PlayerOfCustomId(DeviceId()).value_or("?"));
}

TEST_F(BindingTest, EntryWithoutAccountFailsTheEarlierSignInQuietly) {
  SetAdvertisingId("AD-1");
  DirectoryEntry("AD-1", "device-without-account");
  int continuations = 0;
  EXPECT_FALSE(Bind(&continuations));
  EXPECT_TRUE(logs->Contains(" Backend No AdId = > deviceid:"));
  EXPECT_FALSE(logs->Contains("device-without-account"));  // the found identifier is not logged
  EXPECT_FALSE(logs->Contains("Old Backend Login completed"));
  EXPECT_FALSE(server->store().PlayerOfCustomId("device-without-account"));  // nothing was created
  EXPECT_FALSE(BackendManager::IsLoggedIn);
  EXPECT_EQ(Requests("/api/account/custom-id/link"), 0);
}

TEST_F(BindingTest, EntryAndLinkMoveThisDeviceToTheEarlierAccount) {
  SetAdvertisingId("AD-1");
  std::string earlier = server->store().EnsureAccount("old-device");
  DirectoryEntry("AD-1", "old-device");
  int continuations = 0;
  bool loggedInAtContinuation = false;
  auto completion = BackendManager::CheckAndBindThisDeviceAdId([&] {
    ++continuations;
    loggedInAtContinuation = BackendManager::IsLoggedIn;
  });
  ASSERT_TRUE(StepUntilNet([&] { return completion->isDone(); }));
  EXPECT_TRUE(completion->result());
  EXPECT_EQ(continuations, 1);
  EXPECT_TRUE(loggedInAtContinuation);
  EXPECT_EQ(engine::PlayerPrefs::GetInt(kPreference, 0), 1);
  EXPECT_TRUE(logs->Contains("Old Backend Login completed BackendId : " + earlier));
  EXPECT_EQ(PlayerId(), earlier);
  ASSERT_TRUE(BackendManager::BackendEntityKey);
  EXPECT_EQ(BackendManager::BackendEntityKey->Id, server->store().EntityOf(earlier));
  EXPECT_EQ(server->store().PlayerOfCustomId(DeviceId()), earlier);  // force-linked
}

TEST_F(BindingTest, LoginAfterASuccessfulBindingSendsNoFurtherRequests) {
  SetAdvertisingId("AD-1");
  std::string earlier = server->store().EnsureAccount("old-device");
  DirectoryEntry("AD-1", "old-device");
  int calls = 0;
  BackendManager::Login([&] { ++calls; }, nullptr, "");
  ASSERT_TRUE(StepUntilNet([&] { return calls > 0; }));
  Settle();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Requests(kSignIn), 2);  // the directory and the earlier account, not this device
  EXPECT_EQ(Requests("/api/player/profile/get"), 0);
  EXPECT_EQ(Requests("/api/time/get"), 0);
  EXPECT_EQ(PlayerId(), earlier);
}

TEST_F(BindingTest, LinkFailureKeepsTheEarlierSignInButNotThePreference) {
  SetAdvertisingId("AD-1");
  std::string earlier = server->store().EnsureAccount("old-device");
  DirectoryEntry("AD-1", "old-device");
  Fail("/api/account/custom-id/link");
  int continuations = 0;
  EXPECT_FALSE(Bind(&continuations));
  EXPECT_TRUE(BackendManager::IsLoggedIn);
  EXPECT_EQ(PlayerId(), earlier);
  EXPECT_EQ(engine::PlayerPrefs::GetInt(kPreference, 0), 0);
  EXPECT_NE(server->store().PlayerOfCustomId(DeviceId()), earlier);
}

TEST_F(BindingTest, NextStartRemovesTheEntryAndLooksUpAtOnce) {
  SetAdvertisingId("AD-1");
  DirectoryEntry("AD-1", "old-device");
  engine::PlayerPrefs::SetInt(kPreference, 1);
  int continuations = 0;
  auto completion = BackendManager::CheckAndBindThisDeviceAdId([&] { ++continuations; });
  ASSERT_TRUE(
      StepUntilNet([&] { return completion->isDone() && logs->Contains("Delete Suc! AdId to DeviceId Data:AD-1"); }));
  EXPECT_EQ(continuations, 1);
  EXPECT_EQ(engine::PlayerPrefs::GetInt(kPreference, 1), 0);
  EXPECT_TRUE(logs->Contains(" Backend Before Got user data"));  // same run, no wait for the removal
  std::string directory = *server->store().PlayerOfCustomId(kDirectoryId);
  EXPECT_FALSE(server->store().PlayerDataValue("player", kTitle, directory, "AD-1"));
}

TEST_F(BindingTest, NextStartAfterABindingSendsTheRemovalAndReachesTheSameAccount) {
  SetAdvertisingId("AD-1");
  std::string earlier = server->store().EnsureAccount("old-device");
  DirectoryEntry("AD-1", "old-device");
  LoginAndWait();
  EXPECT_EQ(PlayerId(), earlier);
  EXPECT_EQ(engine::PlayerPrefs::GetInt(kPreference, 0), 1);

  // A new start: the preference survives the orderly shutdown, the facade starts afresh.
  RestartEngine();
  engine::PlayerPrefs::Reload();
  BackendManagerTestAccess::Reset();
  logs->Clear();
  LoginAndWait();
  ASSERT_TRUE(StepUntilNet([&] { return logs->Contains("Delete Suc! AdId to DeviceId Data:AD-1"); }));
  EXPECT_EQ(Requests("/api/player/data/update"), 1);
  std::string directory = *server->store().PlayerOfCustomId(kDirectoryId);
  EXPECT_FALSE(server->store().PlayerDataValue("player", kTitle, directory, "AD-1"));
  // Whether the lookup still saw the entry or not, this device reaches the earlier account.
  EXPECT_EQ(PlayerId(), earlier);
}

TEST_F(BindingTest, RemovalFailureIsLoggedAndThePreferenceClearedAnyway) {
  SetAdvertisingId("AD-1");
  engine::PlayerPrefs::SetInt(kPreference, 1);
  Fail("/api/player/data/update", 1, 500, 1999, "InjectedFault", "cannot remove");
  int continuations = 0;
  auto completion = BackendManager::CheckAndBindThisDeviceAdId([&] { ++continuations; });
  ASSERT_TRUE(StepUntilNet([&] { return completion->isDone() && logs->Contains("cannot remove"); }));
  EXPECT_TRUE(logs->Contains(LogType::Log, "Delete Fail! AdId to DeviceId Data:AD-1"));
  EXPECT_TRUE(logs->Contains(LogType::Log, "/api/player/data/update: cannot remove"));
  EXPECT_EQ(engine::PlayerPrefs::GetInt(kPreference, 1), 0);
}

TEST_F(BindingTest, NextStartWithoutAdvertisingIdKeepsThePreference) {
  engine::PlayerPrefs::SetInt(kPreference, 1);
  int continuations = 0;
  EXPECT_FALSE(Bind(&continuations));
  EXPECT_TRUE(logs->Contains("Backend hasBindAccount"));
  EXPECT_EQ(engine::PlayerPrefs::GetInt(kPreference, 0), 1);
  EXPECT_EQ(Requests("/api/player/data/update"), 0);
  EXPECT_FALSE(logs->Contains("Backend adId:"));
}

TEST_F(BindingTest, SecondRunInTheSameProcessStartsWithTheLookup) {
  SetAdvertisingId("AD-1");
  int continuations = 0;
  Bind(&continuations);
  engine::PlayerPrefs::SetInt(kPreference, 1);  // not read again in this process
  int signIns = Requests(kSignIn);
  continuations = 0;
  Bind(&continuations);
  EXPECT_EQ(Requests(kSignIn), signIns);
  EXPECT_EQ(logs->Count("Backend CheckAndBindThisDeviceAdId"), 1);
  EXPECT_EQ(logs->Count("Backend hasBindAccount"), 1);
  EXPECT_EQ(logs->Count(" Backend Before Got user data"), 2);
  EXPECT_EQ(Requests("/api/player/data/update"), 0);
}

TEST_F(BindingTest, DirectorySignInErrorEndsFalseAndLogsTheMessage) {
  SetAdvertisingId("AD-1");
  Fail(kSignIn, 1, 500, 1999, "InjectedFault", "directory unavailable");
  int continuations = 0;
  EXPECT_FALSE(Bind(&continuations));
  EXPECT_TRUE(logs->Contains(LogType::Log, "Backend Login error : directory unavailable"));
  EXPECT_FALSE(logs->Contains("Backend hasBindAccount"));
  EXPECT_FALSE(BackendManagerTestAccess::SystemUserLogin());
}

TEST_F(BindingTest, RecordWritesTheDirectoryObject) {
  SetAdvertisingId("AD-7");
  auto attempt = BackendManager::RecordGoogleAdId2Backend();
  ASSERT_TRUE(StepUntilNet([&] { return attempt->isDone(); }));
  EXPECT_TRUE(attempt->result());
  ASSERT_TRUE(BackendManager::SystemBackendEntityKey);
  auto object = server->store().EntityObject(BackendManager::SystemBackendEntityKey->Id, "AD-7");
  ASSERT_TRUE(object);
  EXPECT_EQ(*object, (nlohmann::json{{"deviceId", DeviceId()}}));
  EXPECT_TRUE(logs->Contains(LogType::Log, "Backend Login completed BackendId : "));
  EXPECT_TRUE(logs->Contains(LogType::Log, "Write AdId Suc! :1"));

  // After the directory sign-in only the write is sent; an empty identifier goes unchanged.
  android::Bridge::ClearClasses();
  int signIns = Requests(kSignIn);
  auto second = BackendManager::RecordGoogleAdId2Backend();
  ASSERT_TRUE(StepUntilNet([&] { return second->isDone(); }));
  EXPECT_TRUE(second->result());
  EXPECT_EQ(Requests(kSignIn), signIns);
  EXPECT_TRUE(server->store().EntityObject(BackendManager::SystemBackendEntityKey->Id, ""));
}

TEST_F(BindingTest, RecordAttemptFailures) {
  SetAdvertisingId("AD-7");
  Fail(kSignIn);
  auto attempt = BackendManager::RecordGoogleAdId2Backend();
  ASSERT_TRUE(StepUntilNet([&] { return attempt->isDone(); }));
  EXPECT_FALSE(attempt->result());
  EXPECT_FALSE(logs->Contains("Backend Login error"));  // the record's sign-in logs no error
  EXPECT_EQ(Requests("/api/entity/objects/set"), 0);

  Fail("/api/entity/objects/set", 1, 500, 1999, "InjectedFault", "object store down");
  auto second = BackendManager::RecordGoogleAdId2Backend();
  ASSERT_TRUE(StepUntilNet([&] { return second->isDone(); }));
  EXPECT_FALSE(second->result());
  EXPECT_TRUE(logs->Contains(LogType::Log, "Write AdId Fail!:object store down"));
}

TEST_F(BindingTest, RecordLoopRetriesOnceASecondUntilAWriteSucceeds) {
  SetAdvertisingId("AD-7");
  Fail("/api/entity/objects/set", 1);
  BackendManager::RecordGoogleAdId2BackendLoop();
  ASSERT_TRUE(StepUntilNet([&] { return logs->Contains("Write AdId Fail!:"); }));
  // The next attempt waits 1000 ms of time after the failed one.
  double failedAt = engine->realtimeSinceStartup();
  // The next write is sent (it may also have been answered within the frame that sent it).
  ASSERT_TRUE(
      StepUntilNet([&] { return engine::WebRequest::ActiveCount() > 0 || Requests("/api/entity/objects/set") == 2; }));
  EXPECT_GE(engine->realtimeSinceStartup() - failedAt, 1.0);
  // The wait, one poll of the attempt (a frame more when the answer came in just after the poll had
  // looked), one frame.
  EXPECT_LE(engine->realtimeSinceStartup() - failedAt, 1.0 + 0.1 + 2 * 0.05 + 1e-6);
  ASSERT_TRUE(StepUntilNet([&] { return logs->Contains("Write AdId Suc! :"); }));
  // The successful attempt ends the loop (after its own 1000 ms wait).
  for (int i = 0; i < 60; ++i) Step(0.05);
  Settle();
  EXPECT_EQ(Requests("/api/entity/objects/set"), 2);
}

}  // namespace
