// DownloadResUI: the loading screen of the boot scene and the driver of the start-up road.
//
// Road: start -> Login (0.1 s later) -> sign-in (guarded by a 6 s time-out) or, offline, straight
// on -> remote root (SetUpdateInfo) -> resource phase (SetCallBack + Init) -> no update, or a
// download (with a catalog fallback when it fails) -> hand-over to the loader, exactly once.
// The bar eases towards the current step's target every frame; download reports show
// "<done>M/<total>M (<speed>M/s)".
//
// The scene sets the four references (AASystem, loadDll, showText, progressSlider). Everything
// runs on the main thread: the per-frame step, one timed call and callbacks that the backend
// and the resource system deliver there.
//
// The calls to the backend, the resource system and the loader go through the virtual members
// under "Outside calls", so that a test can stand in for them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "backend/BackendManager.h"
#include "boot/NetworkCheckStep.h"
#include "platform/engine/Component.h"
#include "platform/engine/Object.h"
#include "platform/engine/Widgets.h"

class ResourceSystem;
class LoadDll;

class DownloadResUI : public engine::Component {
 public:
  // Sign-in time-out in seconds of real time.
  static constexpr float timeoutDuration = 6.0f;
  // Integer preference: 1 once a start-up of this installation has reached the hand-over.
  static constexpr const char* PlayerPrefsSaveKey = "network_is_first_open";

  // Scene references.
  engine::Ref<ResourceSystem> AASystem;
  engine::Ref<LoadDll> loadDll;
  engine::Ref<engine::Text> showText;
  engine::Ref<engine::Slider> progressSlider;

  // State, in declaration order.
  NetworkCheckStep loadStep = NetworkCheckStep::none;
  bool loginResponed = false;
  float loginStartTime = 0;  // real time since start-up; 0: not started
  bool timeout = false;
  bool isDownloadingAssets = false;  // also stays true after the hand-over
  float maxProgress = 0;
  float lastProgress = 0;
  float lastTime = -1;  // negative: no accepted progress report yet

  // Sign-in decision (runs 0.1 s after the component starts).
  void Login();
  // Starts the resource phase: registers the five callbacks and starts the resource system.
  void InitAASystem();
  // The hand-over to the loader.
  void StartLoading();
  // A download report: value is the fraction done (0 to 1), totalBytes the download's size.
  void UpdateProgress(float value, float totalBytes);
  void SetNetworkCheckStep(NetworkCheckStep step) { loadStep = step; }

 protected:
  void Start() override;
  void Update() override;

  // --- Outside calls ---
  virtual void CallLogin(std::function<void()> onSuccess, BackendManager::FailedCallback onFailed);
  virtual void CallTrackLoadEvent(const std::string& subEventName);
  virtual void CallSetUpdateInfo(std::function<void()> finish);
  virtual void CallSetCallBack(std::function<void(int64_t)> onNeedUpdate, std::function<void()> onCompleteDownload,
                               std::function<void()> onNoUpdate, std::function<void(float, float)> onUpdate,
                               std::function<void()> onDownloadFailed);
  virtual void CallInit();
  virtual void CallDownloadAsset();
  virtual void CallSwitchBackToBakedCatalog(std::function<void(bool)> callback, bool loadContentCatalog);
  virtual void CallSwitchBackToCatalogInResources(std::function<void()> callback);
  virtual std::string CallGetRemoteLocation();
  virtual void CallStartLoad();

 private:
  void OnLoginSucceeded();
  void OnLoginFailed();
  void OnDownloadFailed();
  // Runs fn while this screen still exists (callbacks may outlive it).
  std::function<void()> Guarded(std::function<void(DownloadResUI&)> fn);
};
