// BackendManager: the single facade through which the client talks to the game-backend service.
//
// A static class: all state lives in the static fields below, once per process. Every
// operation starts its request(s) and returns at once; outcomes arrive through the caller's
// callbacks on the main thread (an absent callback is skipped unless noted). The operations
// that need several requests run as routines on the engine and poll a finished flag every
// 100 ms of real time between requests.
//
//   BackendManager::Login([] { /* signed in */ }, [](const service::ServiceError& e) { ... }, "");
//   BackendManager::TrackLoadEvent("LoginVelmora");
//
// Settings read: "titleId" and "backendEndpoint" (the service), "directoryAccountId" (the
// custom identifier of the shared directory account). None of them is logged.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/engine/AsyncOperation.h"
#include "platform/engine/Routine.h"
#include "platform/service/ServiceTypes.h"

// The completion of a backend routine: done once it carries a result (or the error that ended it).
class BackendCompletion : public engine::AsyncOperation {
 public:
  bool result() const { return result_; }
  std::exception_ptr error() const { return error_; }
  void SetResult(bool value) {
    result_ = value;
    Complete();
  }
  void SetError(std::exception_ptr e) {
    error_ = std::move(e);
    Complete();
  }

 private:
  bool result_ = false;
  std::exception_ptr error_;
};

class BackendManager {
 public:
  using StringMap = service::StringMap;
  using FailedCallback = std::function<void(const service::ServiceError&)>;

  // --- State (fields in declaration order) ---
  // Entity of the signed-in player; the file uploads address it.
  static std::optional<service::EntityKey> BackendEntityKey;
  // Name on the backend's file store of the file being uploaded.
  static std::string ActiveUploadFileName;
  // Local path of the file being uploaded.
  static std::string SrcUploadFileName;
  // True once a player account is signed in; never set back.
  static bool IsLoggedIn;

 private:
  static std::shared_ptr<service::PlayerProfile> mPlayerProfile;
  static std::optional<std::string> mBackendID;

 public:
  // True once the backend's time has been received.
  static bool ServerTimeVeryfied;
  // Backend time as last received, or the device's UTC time (at first use, or after a failure).
  static service::DateTime ServerTime;
  // Remote configuration as last received; null until then.
  static std::shared_ptr<StringMap> TitleData;
  // True until a start-up of this installation has reached the hand-over to the game.
  static bool IsFirstOpen;

 private:
  static bool SystemUserLogin;
  static std::string SystemUserDeviceId;
  static std::string SystemBackendID;

 public:
  // Entity of the directory account.
  static std::optional<service::EntityKey> SystemBackendEntityKey;

  // --- Sign-in and profile ---
  // Runs the advertising-identifier binding, then signs in with the device's identifier unless
  // the binding has signed in already. `TitleId` is not used: the title is the setting's.
  static void Login(std::function<void()> onSuccess, FailedCallback onFailed, const std::string& TitleId);
  // The profile received after sign-in (null until then).
  static std::shared_ptr<service::PlayerProfile> GetPlayerProfile();
  // Country code of the player's first location, or none.
  static std::optional<std::string> GetCountryCode();
  // Continent code of the player's first location as stored, or no value.
  static std::optional<service::ContinentCode> GetContinentCode();

  // --- Advertising-identifier binding ---
  // Starts a binding run; callBack runs once when it ends, then the completion gets the result
  // (true when this device was linked to an earlier account).
  static std::shared_ptr<BackendCompletion> CheckAndBindThisDeviceAdId(std::function<void()> callBack);
  // Starts one write of (advertising identifier -> this device) to the directory account.
  static std::shared_ptr<BackendCompletion> RecordGoogleAdId2Backend();
  // Repeats the record attempt once a second until one succeeds.
  static void RecordGoogleAdId2BackendLoop();
  // The device's advertising identifier, or "" when it cannot be read.
  static std::string GetAndroidAdvertiserId();

  // --- Player data ---
  static void SetUserData(std::optional<StringMap> userData, std::function<void(bool)> callback);
  static void GetUserData(std::function<void(std::shared_ptr<service::UserDataMap>)> callback);
  static void DeleteUserData(std::optional<std::vector<std::string>> keysToRemove, std::function<void(bool)> callback);

  // --- Publisher data ---
  // onSuccess must be given (it also receives null when the answer has no data map).
  static void ClientGetUserPublisherData(std::function<void(std::shared_ptr<StringMap>)> onSuccess,
                                         std::function<void()> onFailed);
  // Writes (public) and removes publisher data; throws service::NotSignedInError while
  // IsLoggedIn is false.
  static void ClientSetUserPublisherData(std::optional<StringMap> dic,
                                         std::optional<std::vector<std::string>> delectKeyList);

  // --- Compressed file upload ---
  // Starts an upload while signed in; a call made while one runs is queued (logged) and starts
  // when the running one has ended.
  static void UploadFile(const std::string& srcFile, const std::string& fileName);
  static void OnInitFileUpload(const service::InitiateFileUploadsResponse& response);
  // One GZip member of the bytes (zlib defaults), of any size; empty input gives empty output.
  static std::vector<uint8_t> CompressBytes(std::span<const uint8_t> bytes);
  static void FinalizeUpload(const std::vector<uint8_t>& data);
  static void OnUploadSuccess(const service::FinalizeFileUploadsResponse& result);
  static void OnInitFailed(const service::ServiceError& error);
  static void OnSharedFailure(const service::ServiceError& error);

  // --- Server time, remote configuration, loading-step events ---
  // Sends the player event "LoadingStep" {"SubName": subEventName} while signed in.
  static void TrackLoadEvent(const std::optional<std::string>& subEventName);
  // Reads the remote configuration into TitleData and mirrors whole numbers into integer
  // preferences; callback gets the map or null.
  static void GetRemoteConfig(std::function<void(std::shared_ptr<StringMap>)> callback);
  // Reads the backend's clock into ServerTime; throws service::NotSignedInError while IsLoggedIn
  // is false.
  static void GetServerTimeUtc();
  static void OnGetTimeSuccess(const service::GetTimeResult& timeResult);
  static void OnGetTimeFailed(const service::ServiceError& error);

  // --- Account links ---
  // callback must be given.
  static void BindSocialFriendTag(const std::string& UserID, std::function<void(bool)> callback);
  // Throws service::NotSignedInError while IsLoggedIn is false.
  static void LinkEmail(const std::string& emailAddress, std::function<void()> onSuccess,
                        std::function<void()> onFailed);

 private:
  friend struct BackendManagerTestAccess;
  static void GetPlayerProfile(const std::optional<std::string>& backendId);
  static void ConfigureClient();
  // Upload queue: one upload runs at a time; the calls made meanwhile wait in call order.
  struct QueuedUpload {
    std::string src, name;
  };
  static std::deque<QueuedUpload> WaitingUploads;
  static bool UploadRunning;
  static void StartUpload(const std::string& srcFile, const std::string& fileName);
  // The running upload has ended (stored, failed and reported, or left pending): the next starts.
  static void EndUpload();
  static void FailAndEnd(const service::ServiceError& error);
  static void EnsureDirectoryIdentifier();
  static std::string DeviceUniqueIdentifier();
  struct BindRun;
  static void OnDirectorySignedIn(const service::LoginResult& result);
  static engine::Routine BindSteps(std::shared_ptr<BindRun> run);
  static engine::Routine BindRoutine(std::function<void()> callBack, std::shared_ptr<BackendCompletion> completion);
  static engine::Routine RecordRoutine(std::shared_ptr<BackendCompletion> completion);
  static engine::Routine RecordLoopRoutine();
};
