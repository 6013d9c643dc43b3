// The application version gate: update check, resource update check, day stamp and the prompt.
//
// [SECTION] Version keys and day stamps
// [SECTION] Checks
// [SECTION] Preferences
// [SECTION] Update prompt
#include "update/UpdatePackageManager.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/engine/Application.h"
#include "platform/engine/Canvas.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/PlayerPrefs.h"
#include "platform/engine/Prefab.h"
#include "update/UI_EM_Update.h"
#include "update/UpdatePlatform.h"
#include "update/UpdateTemplate.h"

namespace update {

namespace {

// Wraps a caller's callback so that it runs at most once, however many paths try to report
// (the guarded block's failure path after a callback that threw, a second press of a control).
UpdatePackageManager::CheckCallback Once(UpdatePackageManager::CheckCallback callback,
                                         const std::shared_ptr<bool>& reported) {
  return [callback = std::move(callback), reported](bool value) {
    if (*reported) return;
    *reported = true;
    if (callback) callback(value);
  };
}

// Reports outside the guarded block, and from its failure branch: errors never leave a check, so
// one raised by the caller's callback ends here, as it would inside the block.
void ReportGuarded(const UpdatePackageManager::CheckCallback& report, bool value) {
  try {
    report(value);
  } catch (...) {
  }
}

}  // namespace

std::shared_ptr<update::UpdatePackageRemoteData> UpdatePackageManager::mUpdatePackageRemoteData;
UpdatePackageManager::UtcClock UpdatePackageManager::utcClock_ = nullptr;
UpdatePackageManager::PromptUnavailableListener UpdatePackageManager::promptUnavailable_;

// ---------------------------------------------------------------------------------------------
// [SECTION] Version keys and day stamps

std::string MajorMinorKey(std::string_view version) {
  std::vector<uint32_t> parts;
  size_t start = 0;
  while (true) {
    size_t dot = version.find('.', start);
    std::string_view field =
        version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (field.empty() || field.front() < '0' || field.front() > '9' || ec != std::errc() ||
        end != field.data() + field.size() || value > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
      throw std::invalid_argument("version text '" + std::string(version) +
                                  "' is not a dotted version of 2 to 4 numbers");
    parts.push_back(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 2 || parts.size() > 4)
    throw std::invalid_argument("version text '" + std::string(version) +
                                "' is not a dotted version of 2 to 4 numbers");
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]);
}

int DayStampOf(std::chrono::system_clock::time_point utc) {
  using namespace std::chrono;
  const sys_days day = floor<days>(utc);
  const year_month_day ymd(day);
  const int dayOfYear = static_cast<int>((day - sys_days(ymd.year() / January / 1)).count()) + 1;
  return static_cast<int>(ymd.year()) * 366 + dayOfYear;
}

void UpdatePackageManager::SetUtcClock(UtcClock clock) { utcClock_ = clock; }

void UpdatePackageManager::SetPromptUnavailableListener(PromptUnavailableListener listener) {
  promptUnavailable_ = std::move(listener);
}

int UpdatePackageManager::GetDayOfYear() {
  // One reading gives year and day of the same instant, so a check at midnight on New Year's Eve
  // cannot combine the old year with the new day.
  return DayStampOf(utcClock_ ? utcClock_() : std::chrono::system_clock::now());
}

EUpdatePackageType UpdatePackageManager::ParseUpdateType(const std::optional<std::string>& type) {
  if (!type) return EUpdatePackageType::ignore;
  if (*type == "ignore") return EUpdatePackageType::ignore;
  if (*type == "force") return EUpdatePackageType::force;
  if (*type == "skip") return EUpdatePackageType::skip;
  return EUpdatePackageType::ignore;
}

EUpdatePackageType UpdatePackageManager::GetUpdateType() {
  if (!mUpdatePackageRemoteData || !mUpdatePackageRemoteData->UpdateData) return EUpdatePackageType::ignore;
  const UpdateDataMap& data = *mUpdatePackageRemoteData->UpdateData;
  const std::string platformName = platform::TargetPlatformName();
  const std::string& version = engine::Application::version();

  // A version entry that is JSON null cannot be searched for a platform.
  auto lookup = [&](const std::string& key) -> std::optional<EUpdatePackageType> {
    auto it = data.find(key);
    if (it == data.end()) return std::nullopt;
    if (!it->second) throw UpdateConfigError("update configuration: version '" + key + "' is null");
    auto word = it->second->find(platformName);
    if (word == it->second->end()) return std::nullopt;
    return ParseUpdateType(word->second);
  };

  if (auto exact = lookup(version)) return *exact;
  if (auto byMinor = lookup(MajorMinorKey(version))) return *byMinor;
  return EUpdatePackageType::ignore;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Checks

void UpdatePackageManager::CheckAppVersion(std::shared_ptr<const RemoteData> remoteData, CheckCallback onCheckUpdateApp,
                                           bool useLocal) {
  auto reported = std::make_shared<bool>(false);
  CheckCallback report = Once(std::move(onCheckUpdateApp), reported);

  engine::Debug::Log("[AppUpdate] CheckAppVersion Start");
  std::string config;
  if (!useLocal) {
    if (!remoteData) {
      ReportGuarded(report, false);
      return;
    }
    auto it = remoteData->find(kForceUpdateConfigKey);
    if (it == remoteData->end()) {
      engine::Debug::Log("[AppUpdate] RemoteData Does not contain key: KEY_FORCE_UPDATE_CONFIG");
      ReportGuarded(report, false);
      return;
    }
    config = it->second;
  }
  if (config.empty())
    config = GetForceUpdateDate();
  else
    SetForceUpdateDate(config);
  if (config.empty()) {
    ReportGuarded(report, false);
    return;
  }

  try {
    mUpdatePackageRemoteData = std::make_shared<update::UpdatePackageRemoteData>();
    mUpdatePackageRemoteData->UpdateData = update::UpdatePackageRemoteData::ParseUpdateData(config);
    switch (GetUpdateType()) {
      case EUpdatePackageType::ignore: report(false); break;
      case EUpdatePackageType::force:
        ShowUpdateUI(EUpdateType::App, EUpdatePackageType::force, nullptr);
        report(true);
        break;
      case EUpdatePackageType::skip:
        // The prompt reports when the player answers.
        ShowUpdateUI(EUpdateType::App, EUpdatePackageType::skip, report);
        break;
      default: report(false); break;
    }
    SetUpdateCheckedToday();
  } catch (...) {
    ReportGuarded(report, false);
  }
}

void UpdatePackageManager::CheckResVersion(std::shared_ptr<const RemoteData> remoteData,
                                           CheckCallback onCheckUpdateRes) {
  if (!remoteData) return;
  auto it = remoteData->find(kForceResUpdateConfigKey);
  if (it == remoteData->end()) return;

  auto reported = std::make_shared<bool>(false);
  CheckCallback report = Once(std::move(onCheckUpdateRes), reported);
  try {
    mUpdatePackageRemoteData =
        std::make_shared<update::UpdatePackageRemoteData>(update::UpdatePackageRemoteData::Parse(it->second));
    switch (GetUpdateType()) {
      case EUpdatePackageType::force:
      case EUpdatePackageType::skip:
        // The forced application prompt never calls back.
        ShowUpdateUI(EUpdateType::App, EUpdatePackageType::force, report);
        break;
      default: report(false); break;
    }
  } catch (...) {
    ReportGuarded(report, false);
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Preferences

bool UpdatePackageManager::IsUpdateCheckedToday() {
  return engine::PlayerPrefs::GetInt(kCheckDateKey, 0) == GetDayOfYear();
}

void UpdatePackageManager::SetUpdateCheckedToday() {
  engine::PlayerPrefs::SetInt(kCheckDateKey, GetDayOfYear());
  engine::PlayerPrefs::Save();
}

std::string UpdatePackageManager::GetForceUpdateDate() { return engine::PlayerPrefs::GetString(kCheckDataKey, ""); }

void UpdatePackageManager::SetForceUpdateDate(const std::string& data) {
  engine::PlayerPrefs::SetString(kCheckDataKey, data);
  engine::PlayerPrefs::Save();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Update prompt

namespace {

// The one store link action that every prompt's update control gets.
const std::function<void()>& StoreLinkAction() {
  static const std::function<void()> action = [] {
    std::optional<std::string> link = platform::PlatformStoreLink();
    if (link && !link->empty()) engine::Application::OpenURL(*link);
  };
  return action;
}

}  // namespace

void UpdatePackageManager::ShowUpdateUI(EUpdateType type, EUpdatePackageType subType, CheckCallback onCheckUpdate) {
  std::string why;
  std::optional<std::string> text = LoadTemplateText(kUpdateUIAddress, &why);
  if (!text) {
    if (promptUnavailable_) {
      std::string cause =
          fmt::format("its template '{}' could not be loaded{}{}", kUpdateUIAddress, why.empty() ? "" : ": ", why);
      // The listener's error is logged and must not change what the check reports.
      engine::CallGuarded("a prompt-unavailable listener", [&] { promptUnavailable_(subType, cause); });
    }
    if (onCheckUpdate) onCheckUpdate(false);
    return;
  }
  engine::Prefab prefab = engine::Prefab::Parse(*text, "UI_EM_Update");

  // Canvases are looked up before the prompt exists, so that a canvas inside the template can
  // never become the prompt's own parent.
  std::vector<engine::Canvas*> canvases = engine::Canvas::FindActiveCanvases();
  engine::GameObject* instance =
      canvases.empty() ? prefab.Instantiate() : prefab.Instantiate(canvases.front()->transform(), false);
  if (!canvases.empty()) instance->transform()->SetAsLastSibling();

  UI_EM_Update* ui = instance->GetComponentInChildren<UI_EM_Update>();
  try {
    if (!ui) throw UpdateUIError("UI_EM_Update: the update prompt template carries no UI_EM_Update component");
    ui->Setup(type, subType);
  } catch (...) {
    // A prompt that cannot be set up is not left on screen.
    engine::Engine::Current().DestroyImmediate(instance);
    throw;
  }

  if (type == EUpdateType::App) {
    if (subType == EUpdatePackageType::force) {
      ui->onComplete.AddListener(StoreLinkAction());
    } else if (subType == EUpdatePackageType::skip) {
      ui->onComplete.AddListener(StoreLinkAction());
      // Two presses before the prompt is gone still go on only once.
      auto answered = std::make_shared<bool>(false);
      ui->onOpenGame.AddListener([onCheckUpdate, answered] {
        if (*answered) return;
        *answered = true;
        if (onCheckUpdate) onCheckUpdate(false);
      });
    } else if (subType == EUpdatePackageType::ignore) {
      if (onCheckUpdate) onCheckUpdate(false);
    }
  } else if (type == EUpdateType::Res) {
    if (subType == EUpdatePackageType::force) {
      if (onCheckUpdate) onCheckUpdate(true);
    } else if (subType == EUpdatePackageType::ignore) {
      if (onCheckUpdate) onCheckUpdate(false);
    }
  }
}

}  // namespace update
