// The player's session and the shared directory account's session stay apart: a player operation
// never acts on the directory account, whichever of the two signed in last.
#include <gtest/gtest.h>

#include "BackendFixture.h"

using namespace backend_test;

namespace {

class AccountsTest : public BackendFixture {
 protected:
  // A binding run on its own: the directory account is signed in, the player is not.
  void SignInTheDirectoryOnly() {
    auto completion = BackendManager::CheckAndBindThisDeviceAdId(nullptr);
    ASSERT_TRUE(StepUntilNet([&] { return completion->isDone(); }));
    ASSERT_TRUE(BackendManagerTestAccess::SystemUserLogin());
    ASSERT_FALSE(BackendManager::IsLoggedIn);
  }
  std::string Directory() { return server->store().PlayerOfCustomId(kDirectoryId).value_or("?"); }
};

TEST_F(AccountsTest, AfterAFailedPlayerSignInPlayerOperationsAreRefusedNotSentAsTheDirectory) {
  SignInTheDirectoryOnly();
  Fail(kSignIn);  // the player's own sign-in
  std::optional<service::ServiceError> failed;
  BackendManager::Login(
      nullptr, [&](const service::ServiceError& e) { failed = e; }, "");
  ASSERT_TRUE(StepUntilNet([&] { return failed.has_value(); }));
  Settle();
  ASSERT_FALSE(BackendManager::IsLoggedIn);
  const int before =
      Requests("/api/account/contact-email/set") + Requests("/api/publisher/data/update") + Requests("/api/time/get");

  const std::pair<const char*, std::function<void()>> refused[] = {
      {"LinkEmail", [] { BackendManager::LinkEmail("player@example.com", nullptr, nullptr); }},
      {"ClientSetUserPublisherData",
       [] {
         BackendManager::ClientSetUserPublisherData(BackendManager::StringMap{{"promo", "1"}}, std::nullopt);
       }},
      {"GetServerTimeUtc", [] { BackendManager::GetServerTimeUtc(); }},
  };
  for (const auto& [name, op] : refused) {
    SCOPED_TRACE(name);
    try {
      op();
      ADD_FAILURE() << "not refused";
    } catch (const service::NotSignedInError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Must be signed in to call this operation (") + name + ")");
    }
  }
  Settle();
  EXPECT_EQ(
      Requests("/api/account/contact-email/set") + Requests("/api/publisher/data/update") + Requests("/api/time/get"),
      before);
  EXPECT_FALSE(BackendManager::ServerTimeVeryfied);
  EXPECT_EQ(server->store().ContactEmail(Directory()), "");
  EXPECT_FALSE(server->store().PlayerDataValue("publisher", kTitle, Directory(), "promo"));

  // The gated operations keep their own answers.
  std::optional<bool> friendTag;
  BackendManager::BindSocialFriendTag("Tag#1", [&](bool ok) { friendTag = ok; });
  EXPECT_EQ(friendTag, false);
  EXPECT_EQ(server->store().DisplayName(Directory()), "");
}

TEST_F(AccountsTest, ADirectorySignInAfterThePlayersLeavesPlayerOperationsOnThePlayer) {
  // The binding's directory sign-in fails, the player signs in; the record then signs the
  // directory account in.
  Fail(kSignIn);
  SignIn();
  ASSERT_FALSE(BackendManagerTestAccess::SystemUserLogin());
  auto record = BackendManager::RecordGoogleAdId2Backend();
  ASSERT_TRUE(StepUntilNet([&] { return record->isDone(); }));
  ASSERT_TRUE(record->result());
  ASSERT_TRUE(BackendManagerTestAccess::SystemUserLogin());

  std::optional<bool> written;
  BackendManager::SetUserData(BackendManager::StringMap{{"level", "3"}}, [&](bool ok) { written = ok; });
  bool linked = false;
  BackendManager::LinkEmail(
      "player@example.com", [&] { linked = true; }, nullptr);
  ASSERT_TRUE(StepUntilNet([&] { return written.has_value() && linked; }));
  EXPECT_EQ(written, true);
  EXPECT_EQ(server->store().PlayerDataValue("player", kTitle, PlayerId(), "level"), "3");
  EXPECT_FALSE(server->store().PlayerDataValue("player", kTitle, Directory(), "level"));
  EXPECT_EQ(server->store().ContactEmail(PlayerId()), "player@example.com");
  EXPECT_EQ(server->store().ContactEmail(Directory()), "");
}

TEST_F(AccountsTest, TheClientKeepsOneSessionPerAccount) {
  using service::Account;
  using C = service::BackendClient;
  bool directory = false;
  C::LoginWithCustomId(
      {.CustomId = kDirectoryId, .CreateAccount = true}, [&](const service::LoginResult&) { directory = true; },
      nullptr, Account::Directory);
  ASSERT_TRUE(StepUntilNet([&] { return directory; }));
  EXPECT_TRUE(C::IsClientLoggedIn(Account::Directory));
  EXPECT_FALSE(C::IsClientLoggedIn());
  EXPECT_THROW(C::UpdateUserData({}, nullptr, nullptr), service::NotSignedInError);
  EXPECT_THROW(C::GetTime(nullptr, nullptr), service::NotSignedInError);

  bool player = false;
  C::LoginWithCustomId(
      {.CustomId = "player", .CreateAccount = true}, [&](const service::LoginResult&) { player = true; }, nullptr);
  ASSERT_TRUE(StepUntilNet([&] { return player; }));
  int done = 0;
  service::UpdateUserDataRequest write;
  write.Data = std::map<std::string, std::optional<std::string>>{{"who", "directory"}};
  C::UpdateUserData(
      write, [&](const service::UpdateUserDataResult&) { ++done; }, nullptr, Account::Directory);
  write.Data = std::map<std::string, std::optional<std::string>>{{"who", "player"}};
  C::UpdateUserData(
      write, [&](const service::UpdateUserDataResult&) { ++done; }, nullptr);
  ASSERT_TRUE(StepUntilNet([&] { return done == 2; }));
  EXPECT_EQ(server->store().PlayerDataValue("player", kTitle, Directory(), "who"), "directory");
  EXPECT_EQ(server->store().PlayerDataValue("player", kTitle, *server->store().PlayerOfCustomId("player"), "who"),
            "player");

  C::ForgetAllCredentials();
  EXPECT_FALSE(C::IsClientLoggedIn(Account::Directory));
  EXPECT_FALSE(C::IsClientLoggedIn());
}

}  // namespace
