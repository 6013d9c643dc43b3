// DownloadResUI: sign-in, resource phase, progress bar and text, hand-over.
#include "boot/DownloadResUI.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "boot/LoadDll.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Engine.h"
#include "platform/engine/PlayerPrefs.h"
#include "resources/ResourceSystem.h"

using engine::Debug;

std::function<void()> DownloadResUI::Guarded(std::function<void(DownloadResUI&)> fn) {
  engine::Ref<DownloadResUI> self(this);
  return [self, fn = std::move(fn)] {
    if (DownloadResUI* ui = self.get()) fn(*ui);
  };
}

void DownloadResUI::Start() {
  loadStep = NetworkCheckStep::waitLogin;
  Invoke([this] { Login(); }, 0.1f);
}

// ---------------------------------------------------------------------------------------------
// Sign-in

void DownloadResUI::Login() {
  BackendManager::IsFirstOpen = engine::PlayerPrefs::GetInt(PlayerPrefsSaveKey, 0) == 0;
  if (engine::Application::internetReachability() != engine::NetworkReachability::NotReachable) {
    loadStep = NetworkCheckStep::startLogin;
    loginStartTime = engine::Time::realtimeSinceStartup();
    auto success = Guarded([](DownloadResUI& ui) { ui.OnLoginSucceeded(); });
    auto failed = Guarded([](DownloadResUI& ui) { ui.OnLoginFailed(); });
    CallLogin(std::move(success), [failed](const service::ServiceError&) { failed(); });
  } else {
    CallSetUpdateInfo(Guarded([](DownloadResUI& ui) { ui.InitAASystem(); }));
    loginResponed = true;
  }
}

void DownloadResUI::OnLoginSucceeded() {
  loginResponed = true;
  if (timeout) return;
  CallTrackLoadEvent("LoginVelmora");
  CallSetUpdateInfo(Guarded([](DownloadResUI& ui) { ui.InitAASystem(); }));
}

void DownloadResUI::OnLoginFailed() {
  loginResponed = true;
  if (timeout) return;
  CallSetUpdateInfo(Guarded([](DownloadResUI& ui) { ui.InitAASystem(); }));
}

// ---------------------------------------------------------------------------------------------
// Resource phase

void DownloadResUI::InitAASystem() {
  loadStep = NetworkCheckStep::startUpdate;
  engine::Ref<DownloadResUI> self(this);
  CallSetCallBack(
      [self](int64_t) {
        if (DownloadResUI* ui = self.get()) {
          ui->loadStep = NetworkCheckStep::end;
          ui->isDownloadingAssets = true;
          ui->CallDownloadAsset();
        }
      },
      Guarded([](DownloadResUI& ui) { ui.isDownloadingAssets = false; }), Guarded([](DownloadResUI& ui) {
        ui.isDownloadingAssets = false;
        ui.loadStep = NetworkCheckStep::end;
      }),
      [self](float percent, float tatalSize) {
        try {
          if (DownloadResUI* ui = self.get()) ui->UpdateProgress(percent, tatalSize);
        } catch (...) {
          // Progress display errors are dropped; the download goes on.
        }
      },
      Guarded([](DownloadResUI& ui) { ui.OnDownloadFailed(); }));
  CallInit();
}

void DownloadResUI::OnDownloadFailed() {
  Debug::LogWarning("[AAS] 下载失败 开始回退catalog版本");
  engine::Ref<DownloadResUI> self(this);
  CallSwitchBackToBakedCatalog(
      [self](bool ok) {
        DownloadResUI* ui = self.get();
        if (!ui) return;
        if (ok) {
          Debug::LogWarning("[AAS] SwitchBackToBakedCatalog Succeeded");
          ui->isDownloadingAssets = false;
          ui->loadStep = NetworkCheckStep::end;
          return;
        }
        Debug::LogError("[AAS] SwitchBackToBakedCatalog Failed");
        ui->CallSwitchBackToCatalogInResources(ui->Guarded([](DownloadResUI& u) {
          u.isDownloadingAssets = false;
          u.loadStep = NetworkCheckStep::end;
        }));
      },
      true);
}

// ---------------------------------------------------------------------------------------------
// Per-frame step and progress

void DownloadResUI::Update() {
  if (!timeout && loginStartTime != 0 && engine::Time::realtimeSinceStartup() - loginStartTime > timeoutDuration &&
      !loginResponed) {
    CallSetUpdateInfo(Guarded([](DownloadResUI& ui) { ui.InitAASystem(); }));
    timeout = true;
  }

  engine::Slider* slider = progressSlider.get();
  float v = slider ? slider->value() : 0.0f;
  if (isDownloadingAssets) {
    Debug::LogWarning(fmt::format("Skipping Update - isDownloadingAssets is true, progressSlider.value: {:.3f}", v));
    return;
  }

  float t = ProgressTargetOf(loadStep);
  if (slider) {
    if (v > 1.0f) {
      slider->SetValue(1.0f);
    } else if (v < 1.0f && v < t) {
      float k = std::clamp(engine::Time::deltaTime() * 2.0f, 0.0f, 1.0f);
      float next = std::clamp(v + (t - v) * k, 0.0f, 1.0f);
      slider->SetValue(next);
      maxProgress = std::max(maxProgress, next);
    }
  }

  if (loadStep >= NetworkCheckStep::end) {
    if (slider && slider->value() < 1.0f) slider->SetValue(1.0f);
    if (engine::Text* text = showText.get()) text->text.clear();
    isDownloadingAssets = true;
    StartLoading();
  }
}

void DownloadResUI::UpdateProgress(float value, float totalBytes) {
  if (value < 0.01f) return;
  float p = std::max(maxProgress, value);
  maxProgress = p;
  float now = engine::Time::realtimeSinceStartup();
  float speed = 0.0f;
  if (lastTime < 0) {
    lastTime = now;
  } else if (now > lastTime) {
    // Two reports at the same instant would divide by zero; they show no speed.
    speed = (p - lastProgress) * totalBytes / (now - lastTime) * (1.0f / 1024.0f);
  }
  if (engine::Slider* slider = progressSlider.get()) slider->SetValue(p);
  if (engine::Text* text = showText.get()) {
    constexpr float kMiB = 1.0f / 1024.0f;
    if (p < 1.0f)
      text->text = fmt::format("{:.2f}M/{:.2f}M ({:.2f}M/s)", p * totalBytes * kMiB * kMiB, totalBytes * kMiB * kMiB,
                               speed * kMiB);
    else
      text->text.clear();
  }
  lastProgress = p;
  lastTime = now;
}

// ---------------------------------------------------------------------------------------------
// Hand-over

void DownloadResUI::StartLoading() {
  Debug::Log(fmt::format("[AAS] remote catalog location: {}", CallGetRemoteLocation()));
  if (BackendManager::IsFirstOpen) {
    engine::PlayerPrefs::SetInt(PlayerPrefsSaveKey, 1);
    engine::PlayerPrefs::Save();
  }
  CallStartLoad();
}

// ---------------------------------------------------------------------------------------------
// Outside calls

void DownloadResUI::CallLogin(std::function<void()> onSuccess, BackendManager::FailedCallback onFailed) {
  BackendManager::Login(std::move(onSuccess), std::move(onFailed), "");
}

void DownloadResUI::CallTrackLoadEvent(const std::string& subEventName) {
  BackendManager::TrackLoadEvent(subEventName);
}

namespace {
ResourceSystem& Require(const engine::Ref<ResourceSystem>& rs) {
  if (!rs) throw std::runtime_error("DownloadResUI: the scene gives no resource system (AASystem)");
  return *rs.get();
}
}  // namespace

void DownloadResUI::CallSetUpdateInfo(std::function<void()> finish) {
  Require(AASystem).SetUpdateInfo(std::move(finish));
}

void DownloadResUI::CallSetCallBack(std::function<void(int64_t)> onNeedUpdate, std::function<void()> onCompleteDownload,
                                    std::function<void()> onNoUpdate, std::function<void(float, float)> onUpdate,
                                    std::function<void()> onDownloadFailed) {
  Require(AASystem).SetCallBack(std::move(onNeedUpdate), std::move(onCompleteDownload), std::move(onNoUpdate),
                                std::move(onUpdate), std::move(onDownloadFailed));
}

void DownloadResUI::CallInit() { Require(AASystem).Init(); }

void DownloadResUI::CallDownloadAsset() { Require(AASystem).DownloadAsset(); }

void DownloadResUI::CallSwitchBackToBakedCatalog(std::function<void(bool)> callback, bool loadContentCatalog) {
  Require(AASystem).SwitchBackToBakedCatalog(std::move(callback), loadContentCatalog);
}

void DownloadResUI::CallSwitchBackToCatalogInResources(std::function<void()> callback) {
  Require(AASystem).SwitchBackToCatalogInResources(std::move(callback));
}

std::string DownloadResUI::CallGetRemoteLocation() { return ResourceSystem::GetRemoteLocation(); }

void DownloadResUI::CallStartLoad() {
  if (!loadDll) throw std::runtime_error("DownloadResUI: the scene gives no loader (loadDll)");
  loadDll->StartLoad();
}
