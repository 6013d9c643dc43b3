// Shared fixture of the backend tests: the local backend in-process on 127.0.0.1, settings
// pointing at it, the facade's state reset, and frame stepping that waits for the network.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "DevServer.h"
#include "backend/BackendManager.h"
#include "common/EngineFixture.h"
#include "platform/android/AndroidBridge.h"
#include "platform/engine/Application.h"
#include "platform/engine/PlayerPrefs.h"
#include "platform/engine/Settings.h"
#include "platform/engine/WebRequest.h"
#include "platform/service/BackendClient.h"

// Puts the facade back into its first-use state (a fresh process, as far as it is concerned).
struct BackendManagerTestAccess {
  static void Reset() {
    BackendManager::BackendEntityKey.reset();
    BackendManager::ActiveUploadFileName.clear();
    BackendManager::SrcUploadFileName.clear();
    BackendManager::IsLoggedIn = false;
    BackendManager::mPlayerProfile.reset();
    BackendManager::mBackendID.reset();
    BackendManager::ServerTimeVeryfied = false;
    BackendManager::ServerTime = std::chrono::system_clock::now();
    BackendManager::TitleData.reset();
    BackendManager::IsFirstOpen = false;
    BackendManager::SystemUserLogin = false;
    BackendManager::SystemUserDeviceId.clear();
    BackendManager::SystemBackendID.clear();
    BackendManager::SystemBackendEntityKey.reset();
    BackendManager::WaitingUploads.clear();
    BackendManager::UploadRunning = false;
    service::BackendClient::ForgetAllCredentials();
  }
  static std::optional<std::string> BackendId() { return BackendManager::mBackendID; }
  static void SetBackendId(std::optional<std::string> id) { BackendManager::mBackendID = std::move(id); }
  static bool SystemUserLogin() { return BackendManager::SystemUserLogin; }
  static std::string SystemBackendID() { return BackendManager::SystemBackendID; }
  static void SetProfile(std::shared_ptr<service::PlayerProfile> p) { BackendManager::mPlayerProfile = std::move(p); }
};

namespace backend_test {

inline constexpr const char* kTitle = "TESTTITLE";
inline constexpr const char* kDirectoryId = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kAdClass = "com.google.android.gms.ads.identifier.AdvertisingIdClient";
inline constexpr const char* kSignIn = "/api/auth/custom-id/sign-in";

class BackendFixture : public testing_support::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    server = std::make_unique<devserver::DevServer>(devserver::DevServerOptions{
        .port = 0,
        .store = {.databasePath = ":memory:", .titleId = kTitle, .contentRoot = "http://127.0.0.1:1/Zentra21"}});
    devserver::RegisterBackendRoutes(server->http(), server->backend());
    server->Start();
    engine::Settings::Set(
        {{"titleId", kTitle}, {"backendEndpoint", server->baseUrl()}, {"directoryAccountId", kDirectoryId}});
    BackendManagerTestAccess::Reset();
    android::Bridge::ClearClasses();
    engine::Application::SetPlatform(engine::RuntimePlatform::Android);
    service::BackendClient::Configure(service::ClientSettings::FromEngineSettings(2000));
  }
  void TearDown() override {
    EngineFixture::TearDown();
    server->Stop();
    android::Bridge::ClearClasses();
    engine::Settings::Clear();
    BackendManagerTestAccess::Reset();
  }

  // Steps frames of 50 ms until pred holds, waiting for the network between frames (at most
  // `seconds` of real time).
  template <typename Pred>
  bool StepUntilNet(Pred pred, double seconds = 15) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred() && std::chrono::steady_clock::now() < deadline) {
      Step(0.05);
      if (!pred()) engine::WebRequest::WaitForActivity(0.01);
    }
    return pred();
  }
  // Steps until no request is running and the routines have had time to look again.
  void Settle() {
    StepUntilNet([] { return engine::WebRequest::ActiveCount() == 0; });
    StepFrames(4, 0.05);
  }

  // Makes the device report this advertising identifier.
  static void SetAdvertisingId(const std::string& adId) {
    android::Bridge::RegisterClass(
        kAdClass,
        {.construct = {},
         .staticMethods = {{"getAdvertisingIdInfo", [adId](const android::Args&) -> android::Value {
                              return std::static_pointer_cast<android::JavaObject>(
                                  std::make_shared<android::ScriptedObject>(
                                      "AdvertisingIdClient$Info",
                                      std::map<std::string, android::ScriptedObject::Method>{
                                          {"getId", [adId](const android::Args&) -> android::Value { return adId; }}}));
                            }}}});
  }

  static std::string DeviceId() {
    for (const auto& [name, value] : engine::Application::DeviceFacts())
      if (name == "deviceUniqueIdentifier") return value;
    return {};
  }

  void AddFault(devserver::Fault f) { server->faults().Add(std::move(f)); }
  // Answers the next `count` calls of path with this error (-1: every call).
  void Fail(const std::string& path, int count = 1, int httpCode = 500, int errorCode = 1999,
            const std::string& name = "InjectedFault", const std::string& message = "Injected failure") {
    devserver::Fault f;
    f.kind = devserver::Fault::Kind::Fail;
    f.path = path;
    f.count = count;
    f.httpCode = httpCode;
    f.errorCode = errorCode;
    f.errorName = name;
    f.message = message;
    AddFault(f);
  }
  void Delay(const std::string& path, int ms, int count = -1) {
    devserver::Fault f;
    f.kind = devserver::Fault::Kind::Delay;
    f.path = path;
    f.count = count;
    f.delayMs = ms;
    AddFault(f);
  }
  // Answers the next call of path with this body (HTTP 200 unless given), or cuts it short.
  void Garbage(const std::string& path, const std::string& body, int httpCode = 200,
               devserver::Fault::Kind kind = devserver::Fault::Kind::Garbage) {
    devserver::Fault f;
    f.kind = kind;
    f.path = path;
    f.body = body;
    f.httpCode = httpCode;
    AddFault(f);
  }
  int Requests(const std::string& path) { return server->store().RequestCount(path); }

  // Signs in through Login and waits for the profile and the server time.
  void SignIn() {
    bool ok = false;
    BackendManager::Login([&] { ok = true; }, nullptr, "");
    ASSERT_TRUE(StepUntilNet([&] { return ok && BackendManager::ServerTimeVeryfied; }));
    Settle();
    logs->Clear();
  }
  std::string PlayerId() { return BackendManagerTestAccess::BackendId().value_or(""); }

  std::unique_ptr<devserver::DevServer> server;
};

}  // namespace backend_test
