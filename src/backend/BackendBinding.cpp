// BackendManager: the device advertising-identifier binding and the directory record.
//
// A binding run moves through these states; each wait point polls its finished flag every
// 100 ms of real time and resumes on the main thread:
//   Begin -> DirectorySignIn (wait 1) -> EarlierBindingCheck -> Lookup (wait 2)
//         -> EarlierSignIn (wait 3) -> Link (wait 4) -> End(result)
// Begin goes straight to Lookup once the directory account has been signed into in this
// process. Every End runs the caller's continuation once, then sets the run's completion.
//
// The directory account's requests (its sign-in, the removal, the lookup and the record) carry
// the directory session, which the client keeps apart from the player's: a directory sign-in
// never makes a later player operation act on the shared account.
#include <exception>

#include "backend/BackendManager.h"
#include "platform/android/AndroidBridge.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Engine.h"
#include "platform/engine/PlayerPrefs.h"
#include "platform/service/BackendClient.h"

using engine::Debug;
using service::BackendClient;

namespace {
constexpr const char* kBindPreference = "adid_account_bind_succ";
constexpr float kPollSeconds = 0.1f;
}  // namespace

// Working values of one binding run.
struct BackendManager::BindRun {
  bool finishLogin = false, loginSuc = false;
  std::string adId, deviceId;
  bool requestDataFinsh = false;
  std::string adId1;
  bool loginOldFinish = false, loginOldSuc = true;
  std::string oldBackendId;
  std::optional<service::EntityKey> oldEnityKey;
  bool linkCustomIdFinish = false, linkCustomIdSuc = false;
  bool result = false;
};

namespace {

// Working values of one record attempt.
struct RecordRun {
  bool finishLogin = false, loginSuc = false;
  bool setDataFinish = false, setDataSuc = false;
};

}  // namespace

std::string BackendManager::GetAndroidAdvertiserId() {
  try {
    auto activity = android::Bridge::CurrentActivity();
    auto info = android::AsObject(android::Bridge::CallStatic(
        "com.google.android.gms.ads.identifier.AdvertisingIdClient", "getAdvertisingIdInfo", {activity}));
    if (!info) return {};
    return android::AsString(info->Call("getId", {}));
  } catch (const std::exception&) {
    return {};
  }
}

std::shared_ptr<BackendCompletion> BackendManager::CheckAndBindThisDeviceAdId(std::function<void()> callBack) {
  EnsureDirectoryIdentifier();
  auto completion = std::make_shared<BackendCompletion>();
  engine::Engine::Current().StartCoroutine(BindRoutine(std::move(callBack), completion));
  return completion;
}

namespace {

// The directory sign-in of binding step 2 (and of the record attempt, which logs no error).
template <typename Run>
void SendDirectorySignIn(const std::string& customId, std::shared_ptr<Run> run, bool logError,
                         const std::function<void(const service::LoginResult&)>& onSignedIn) {
  run->finishLogin = false;
  run->loginSuc = false;
  BackendClient::LoginWithCustomId(
      {.CustomId = customId, .CreateAccount = true},
      [run, onSignedIn](const service::LoginResult& result) {
        Debug::Log("Backend Login completed BackendId : " + result.PlayerId);
        onSignedIn(result);
        run->finishLogin = true;
        run->loginSuc = true;
      },
      [run, logError](const service::ServiceError& error) {
        if (logError) Debug::Log("Backend Login error : " + error.ErrorMessage);
        run->finishLogin = true;
        run->loginSuc = false;
      },
      service::Account::Directory);
}

}  // namespace

void BackendManager::OnDirectorySignedIn(const service::LoginResult& r) {
  SystemUserLogin = true;
  SystemBackendID = r.PlayerId;
  SystemBackendEntityKey = r.EntityToken ? r.EntityToken->Entity : std::nullopt;
}

engine::Routine BackendManager::BindSteps(std::shared_ptr<BindRun> run) {
  if (!SystemUserLogin) {
    Debug::Log("Backend CheckAndBindThisDeviceAdId");
    SendDirectorySignIn(SystemUserDeviceId, run, true, OnDirectorySignedIn);
    while (!run->finishLogin) co_await engine::WaitForSecondsRealtime{kPollSeconds};
    if (!run->loginSuc) co_return;

    Debug::Log("Backend hasBindAccount");
    if (engine::PlayerPrefs::GetInt(kBindPreference, 0) == 1) {
      run->adId1 = GetAndroidAdvertiserId();
      if (run->adId1.empty()) co_return;
      service::UpdateUserDataRequest removal;
      removal.Data.emplace();
      (*removal.Data)[run->adId1] = std::nullopt;
      std::string adId1 = run->adId1;
      BackendClient::UpdateUserData(
          removal,
          [adId1](const service::UpdateUserDataResult&) { Debug::Log("Delete Suc! AdId to DeviceId Data:" + adId1); },
          [adId1](const service::ServiceError& error) {
            Debug::Log("Delete Fail! AdId to DeviceId Data:" + adId1);
            Debug::Log(error.GenerateErrorReport());
          },
          service::Account::Directory);
      engine::PlayerPrefs::SetInt(kBindPreference, 0);
    }
  }

  run->requestDataFinsh = false;
  run->deviceId.clear();
  run->adId = GetAndroidAdvertiserId();
  Debug::Log("Backend adId:" + run->adId);
  if (run->adId.empty()) co_return;

  service::GetUserDataRequest lookup;
  lookup.PlayerId = SystemBackendID;
  lookup.Keys = std::vector<std::string>{run->adId};
  Debug::Log(" Backend Before Got user data");
  BackendClient::GetUserData(
      lookup,
      [run](const service::GetUserDataResult& result) {
        Debug::Log(" Backend Got user data:");
        auto found = result.Data ? result.Data->find(run->adId) : service::UserDataMap::iterator{};
        if (result.Data && found != result.Data->end()) {
          run->deviceId = found->second.Value;
          Debug::Log(" Backend No AdId = > deviceid:");  // the identifier found stays out of the log
        } else {
          Debug::Log(" Backend No Ad Id");
        }
        run->requestDataFinsh = true;
      },
      [run](const service::ServiceError&) {
        Debug::Log(" Backend Got user data:");
        run->requestDataFinsh = true;
      },
      service::Account::Directory);
  while (!run->requestDataFinsh) co_await engine::WaitForSecondsRealtime{kPollSeconds};
  if (run->deviceId.empty()) co_return;

  run->loginOldFinish = false;
  run->loginOldSuc = true;
  run->oldBackendId.clear();
  try {
    BackendClient::LoginWithCustomId(
        {.CustomId = run->deviceId, .CreateAccount = false},
        [run](const service::LoginResult& result) {
          Debug::Log("Old Backend Login completed BackendId : " + result.PlayerId);
          run->oldBackendId = result.PlayerId;
          run->oldEnityKey = result.EntityToken ? result.EntityToken->Entity : std::nullopt;
          run->loginOldFinish = true;
          run->loginOldSuc = true;
          IsLoggedIn = true;
          mBackendID = result.PlayerId;
          BackendEntityKey = run->oldEnityKey;
        },
        [run](const service::ServiceError&) {
          run->loginOldFinish = true;
          run->loginOldSuc = false;
        });
  } catch (const std::exception&) {
    run->loginOldFinish = true;
    run->loginOldSuc = false;
  }
  while (!run->loginOldFinish) co_await engine::WaitForSecondsRealtime{kPollSeconds};
  if (!run->loginOldSuc) co_return;

  run->linkCustomIdFinish = false;
  run->linkCustomIdSuc = false;
  BackendClient::LinkCustomId(
      {.CustomId = DeviceUniqueIdentifier(), .ForceLink = true},
      [run](const service::LinkCustomIdResult&) {
        run->linkCustomIdFinish = true;
        run->linkCustomIdSuc = true;
      },
      [run](const service::ServiceError&) {
        run->linkCustomIdFinish = true;
        run->linkCustomIdSuc = false;
      });
  while (!run->linkCustomIdFinish) co_await engine::WaitForSecondsRealtime{kPollSeconds};
  if (run->linkCustomIdSuc) {
    engine::PlayerPrefs::SetInt(kBindPreference, 1);
    run->result = true;
  }
}

engine::Routine BackendManager::BindRoutine(std::function<void()> callBack,
                                            std::shared_ptr<BackendCompletion> completion) {
  auto run = std::make_shared<BindRun>();
  co_await BindSteps(run);
  if (callBack) callBack();
  completion->SetResult(run->result);
}

// Directory record

std::shared_ptr<BackendCompletion> BackendManager::RecordGoogleAdId2Backend() {
  ConfigureClient();
  EnsureDirectoryIdentifier();
  auto completion = std::make_shared<BackendCompletion>();
  engine::Engine::Current().StartCoroutine(RecordRoutine(completion));
  return completion;
}

engine::Routine BackendManager::RecordRoutine(std::shared_ptr<BackendCompletion> completion) {
  auto run = std::make_shared<RecordRun>();
  if (!SystemUserLogin) {
    try {
      SendDirectorySignIn(SystemUserDeviceId, run, false, OnDirectorySignedIn);
    } catch (const std::exception&) {
      completion->SetError(std::current_exception());
      co_return;
    }
    while (!run->finishLogin) co_await engine::WaitForSecondsRealtime{kPollSeconds};
    if (!run->loginSuc) {
      completion->SetResult(false);
      co_return;
    }
  }

  std::string adId = GetAndroidAdvertiserId();
  std::string deviceId = DeviceUniqueIdentifier();
  run->setDataFinish = false;
  run->setDataSuc = false;
  service::SetObjectsRequest request;
  if (SystemBackendEntityKey) request.Entity = {SystemBackendEntityKey->Id, SystemBackendEntityKey->Type};
  request.Objects.push_back({adId, nlohmann::json{{"deviceId", deviceId}}});
  try {
    BackendClient::SetObjects(
        request,
        [run](const service::SetObjectsResponse& response) {
          Debug::Log("Write AdId Suc! :" + std::to_string(response.ProfileVersion));
          run->setDataFinish = true;
          run->setDataSuc = true;
        },
        [run](const service::ServiceError& error) {
          Debug::Log("Write AdId Fail!:" + error.ErrorMessage);
          run->setDataFinish = true;
          run->setDataSuc = false;
        },
        service::Account::Directory);
  } catch (const std::exception&) {
    completion->SetError(std::current_exception());
    co_return;
  }
  while (!run->setDataFinish) co_await engine::WaitForSecondsRealtime{kPollSeconds};
  completion->SetResult(run->setDataSuc);
}

void BackendManager::RecordGoogleAdId2BackendLoop() { engine::Engine::Current().StartCoroutine(RecordLoopRoutine()); }

engine::Routine BackendManager::RecordLoopRoutine() {
  bool suc = false;
  do {
    auto attempt = RecordGoogleAdId2Backend();
    co_await attempt;
    if (attempt->error()) {
      // An attempt that ended with an error instead of a result ends the loop.
      Debug::LogException(attempt->error());
      co_return;
    }
    suc = attempt->result();
    co_await engine::WaitForSecondsRealtime{1.0f};
  } while (!suc);
}
