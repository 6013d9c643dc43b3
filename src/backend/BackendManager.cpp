// BackendManager: sign-in, profile, player and publisher data, account links.
// The binding routines are in BackendBinding.cpp, uploads in BackendUpload.cpp, server time,
// remote configuration and events in BackendServices.cpp.
#include "backend/BackendManager.h"

#include <chrono>

#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Settings.h"
#include "platform/service/BackendClient.h"

using engine::Debug;
using service::BackendClient;

std::optional<service::EntityKey> BackendManager::BackendEntityKey;
std::string BackendManager::ActiveUploadFileName;
std::string BackendManager::SrcUploadFileName;
bool BackendManager::IsLoggedIn = false;
std::shared_ptr<service::PlayerProfile> BackendManager::mPlayerProfile;
std::optional<std::string> BackendManager::mBackendID;
bool BackendManager::ServerTimeVeryfied = false;
service::DateTime BackendManager::ServerTime = std::chrono::system_clock::now();
std::shared_ptr<BackendManager::StringMap> BackendManager::TitleData;
bool BackendManager::IsFirstOpen = false;
bool BackendManager::SystemUserLogin = false;
std::string BackendManager::SystemUserDeviceId;
std::string BackendManager::SystemBackendID;
std::optional<service::EntityKey> BackendManager::SystemBackendEntityKey;

namespace {
constexpr int kRequestTimeoutMs = 2000;
}

void BackendManager::ConfigureClient() {
  BackendClient::Configure(service::ClientSettings::FromEngineSettings(kRequestTimeoutMs));
}

void BackendManager::EnsureDirectoryIdentifier() {
  // The directory account's identifier is a setting (the same for every installation).
  if (SystemUserDeviceId.empty()) SystemUserDeviceId = engine::Settings::GetOr("directoryAccountId", "");
}

std::string BackendManager::DeviceUniqueIdentifier() {
  for (const auto& [name, value] : engine::Application::DeviceFacts())
    if (name == "deviceUniqueIdentifier") return value;
  return {};
}

// Sign-in

void BackendManager::Login(std::function<void()> onSuccess, FailedCallback onFailed, const std::string& TitleId) {
  (void)TitleId;  // the title identifier always comes from the setting
  ConfigureClient();
  EnsureDirectoryIdentifier();
  CheckAndBindThisDeviceAdId([onSuccess, onFailed] {
    if (IsLoggedIn) {
      if (onSuccess) onSuccess();
      return;
    }
    BackendClient::LoginWithCustomId(
        {.CustomId = DeviceUniqueIdentifier(), .CreateAccount = true},
        [onSuccess](const service::LoginResult& result) {
          Debug::Log("Backend Login completed BackendId : " + result.PlayerId);
          IsLoggedIn = true;
          mBackendID = result.PlayerId;
          BackendEntityKey = result.EntityToken ? result.EntityToken->Entity : std::nullopt;
          if (onSuccess) onSuccess();
          GetPlayerProfile(std::optional<std::string>(result.PlayerId));
          GetServerTimeUtc();
        },
        [onFailed](const service::ServiceError& error) {
          Debug::Log("Backend Login failed : " + error.ErrorMessage);
          Debug::LogError(error.GenerateErrorReport());
          if (onFailed) onFailed(error);
          OnGetTimeFailed(error);
        });
  });
}

void BackendManager::GetPlayerProfile(const std::optional<std::string>& backendId) {
  if (!backendId || backendId->empty()) return;
  service::GetPlayerProfileRequest request;
  request.PlayerId = *backendId;
  request.ProfileConstraints.ShowLocations = true;
  BackendClient::GetPlayerProfile(
      request, [](const service::GetPlayerProfileResult& result) { mPlayerProfile = result.PlayerProfile; },
      [](const service::ServiceError& error) { Debug::LogError(error.GenerateErrorReport()); });
}

std::shared_ptr<service::PlayerProfile> BackendManager::GetPlayerProfile() { return mPlayerProfile; }

std::optional<std::string> BackendManager::GetCountryCode() {
  if (!mPlayerProfile || !mPlayerProfile->Locations || mPlayerProfile->Locations->empty()) return std::nullopt;
  return mPlayerProfile->Locations->front().CountryCode;
}

std::optional<service::ContinentCode> BackendManager::GetContinentCode() {
  if (!mPlayerProfile || !mPlayerProfile->Locations || mPlayerProfile->Locations->empty()) return std::nullopt;
  return mPlayerProfile->Locations->front().ContinentCode;
}

// Player data

namespace {
// Writes and removals of player data answer alike.
void SendUserDataUpdate(const service::UpdateUserDataRequest& request, std::function<void(bool)> callback) {
  BackendClient::UpdateUserData(
      request,
      [callback](const service::UpdateUserDataResult&) {
        if (callback) callback(true);
        Debug::Log("Successfully updated user data");
      },
      [callback](const service::ServiceError& error) {
        if (callback) callback(false);
        Debug::Log("Got error setting user data");
        Debug::Log(error.GenerateErrorReport());
      });
}
}  // namespace

void BackendManager::SetUserData(std::optional<StringMap> userData, std::function<void(bool)> callback) {
  if (!IsLoggedIn) {
    if (callback) callback(false);
    return;
  }
  if (!userData || userData->empty()) {
    Debug::LogError("userData is null or empty");
    if (callback) callback(false);
    return;
  }
  service::UpdateUserDataRequest request;
  request.Data.emplace();
  for (const auto& [k, v] : *userData) (*request.Data)[k] = v;
  SendUserDataUpdate(request, std::move(callback));
}

void BackendManager::GetUserData(std::function<void(std::shared_ptr<service::UserDataMap>)> callback) {
  if (!mBackendID || mBackendID->empty()) {
    Debug::LogError("mBackendID is null or empty");
    if (callback) callback(nullptr);
    return;
  }
  service::GetUserDataRequest request;
  request.PlayerId = *mBackendID;
  BackendClient::GetUserData(
      request,
      [callback](const service::GetUserDataResult& result) {
        Debug::Log("Got user data:");
        if (!result.Data) {
          Debug::Log("No UserData found");
          if (callback) callback(nullptr);
          return;
        }
        if (callback) callback(result.Data);
      },
      [callback](const service::ServiceError& error) {
        Debug::Log("Got error retrieving user data:");
        Debug::Log(error.GenerateErrorReport());
        if (callback) callback(nullptr);
      });
}

void BackendManager::DeleteUserData(std::optional<std::vector<std::string>> keysToRemove,
                                    std::function<void(bool)> callback) {
  if (!IsLoggedIn || !keysToRemove || keysToRemove->empty()) {
    if (callback) callback(false);
    return;
  }
  service::UpdateUserDataRequest request;
  request.KeysToRemove = std::move(keysToRemove);
  SendUserDataUpdate(request, std::move(callback));
}

// Publisher data

void BackendManager::ClientGetUserPublisherData(std::function<void(std::shared_ptr<StringMap>)> onSuccess,
                                                std::function<void()> onFailed) {
  if (!IsLoggedIn || !mBackendID || mBackendID->empty()) {
    if (onFailed) onFailed();
    return;
  }
  service::GetUserDataRequest request;
  request.PlayerId = *mBackendID;
  BackendClient::GetUserPublisherData(
      request,
      [onSuccess](const service::GetUserDataResult& result) {
        if (!result.Data) {
          onSuccess(nullptr);  // onSuccess is required
          return;
        }
        if (!onSuccess) return;
        auto values = std::make_shared<StringMap>();
        for (const auto& [key, record] : *result.Data) (*values)[key] = record.Value;
        onSuccess(values);
      },
      [onFailed](const service::ServiceError& error) {
        if (onFailed) onFailed();
        Debug::Log(error.GenerateErrorReport());
      });
}

void BackendManager::ClientSetUserPublisherData(std::optional<StringMap> dic,
                                                std::optional<std::vector<std::string>> delectKeyList) {
  service::RequireSignedIn(IsLoggedIn, "ClientSetUserPublisherData");
  service::UpdateUserDataRequest request;
  if (dic) {
    request.Data.emplace();
    for (const auto& [k, v] : *dic) (*request.Data)[k] = v;
  }
  request.KeysToRemove = std::move(delectKeyList);
  request.Permission = service::UserDataPermission::Public;
  BackendClient::UpdateUserPublisherData(
      request, [](const service::UpdateUserDataResult&) { Debug::Log("交叉推广:上传其他游戏推广本游戏数据成功"); },
      [](const service::ServiceError& error) { Debug::LogError(error.GenerateErrorReport()); });
}

// Account links

void BackendManager::BindSocialFriendTag(const std::string& UserID, std::function<void(bool)> callback) {
  if (!IsLoggedIn) {
    callback(false);  // callback is required
    return;
  }
  BackendClient::UpdateUserTitleDisplayName(
      {.DisplayName = UserID},
      [callback](const service::UpdateUserTitleDisplayNameResult& result) {
        Debug::Log("BackendAnalytics The player's display name is now: " + result.DisplayName);
        callback(true);
      },
      [callback](const service::ServiceError& error) {
        Debug::LogError(error.GenerateErrorReport());
        callback(false);
      });
}

void BackendManager::LinkEmail(const std::string& emailAddress, std::function<void()> onSuccess,
                               std::function<void()> onFailed) {
  service::RequireSignedIn(IsLoggedIn, "LinkEmail");
  BackendClient::AddOrUpdateContactEmail(
      {.EmailAddress = emailAddress, .CustomTags = {}},
      [onSuccess](const service::AddOrUpdateContactEmailResult&) {
        if (onSuccess) onSuccess();
      },
      [onFailed](const service::ServiceError& error) {
        if (onFailed) onFailed();
        Debug::LogError(error.GenerateErrorReport());
      });
}
