// Shared set-up of the version gate tests: a scene on a manual clock with a canvas, a pinned UTC
// day, the application version and store platform of the build, and the prompt's template read
// from the sample content.
#pragma once

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boot/PlatformManager.h"
#include "common/EngineFixture.h"
#include "platform/engine/Application.h"
#include "platform/engine/Canvas.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/PlayerPrefs.h"
#include "platform/engine/PointerInput.h"
#include "platform/engine/RectTransform.h"
#include "update/UI_EM_Update.h"
#include "update/UpdatePackageManager.h"
#include "update/UpdateTemplate.h"

namespace update_test {

using Corvana::Framework::Core::Platform::PlatformManager;
using Corvana::Framework::Core::Platform::PlatformType;
using update::EUpdatePackageType;
using update::EUpdateType;
using update::UI_EM_Update;
using update::UpdatePackageManager;

inline std::string SampleTemplatePath() {
  return std::string(BOOTLAYER_SOURCE_DIR) +
         "/samples/content/Assets/Bundles/UI/1FuncApp/1_16_LoginUpdate/Prefab/UI_EM_Update.prefab";
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The pinned UTC time that the day stamp reads.
inline std::chrono::system_clock::time_point& PinnedNow() {
  static std::chrono::system_clock::time_point now;
  return now;
}
inline std::chrono::system_clock::time_point PinnedClock() { return PinnedNow(); }

inline std::chrono::system_clock::time_point Utc(int y, unsigned m, unsigned d, int hour = 12) {
  using namespace std::chrono;
  return sys_days(year(y) / month(m) / day(d)) + hours(hour);
}

// Every value a callback received.
struct Reports {
  std::vector<bool> values;
  UpdatePackageManager::CheckCallback callback() {
    return [this](bool v) { values.push_back(v); };
  }
};

inline std::shared_ptr<const UpdatePackageManager::RemoteData> Remote(std::map<std::string, std::string> m) {
  return std::make_shared<const UpdatePackageManager::RemoteData>(std::move(m));
}

class UpdateFixture : public testing_support::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    templateText = ReadFile(SampleTemplatePath());
    ASSERT_FALSE(templateText.empty()) << SampleTemplatePath();
    update::SetTemplateLoader([this](const std::string& address) -> std::optional<std::string> {
      loadedAddresses.push_back(address);
      return templateText;
    });
    PinnedNow() = Utc(2026, 12, 30);
    UpdatePackageManager::SetUtcClock(&PinnedClock);
    SetPlatform(PlatformType::GooglePlay);
    canvas = engine::GameObject::CreateWith<engine::RectTransform>("Canvas");
    canvas->AddComponent<engine::Canvas>();
  }
  void TearDown() override {
    update::SetTemplateLoader({});
    UpdatePackageManager::SetUtcClock(nullptr);
    PlatformManager::storeName.reset();
    PlatformManager::nowLink.reset();
    EngineFixture::TearDown();
  }

  static void SetVersion(const std::string& version) {
    engine::ApplicationConfig c = engine::Application::config();
    c.version = version;
    engine::Application::Configure(c);
  }
  static void SetPlatform(PlatformType p) { PlatformManager::Instance()->TargetPlatform = p; }
  // Makes the template loader find nothing.
  void RemoveTemplate() {
    update::SetTemplateLoader([](const std::string&) -> std::optional<std::string> { return std::nullopt; });
  }

  // The prompts in the scene (objects carrying UI_EM_Update that are not being destroyed).
  static std::vector<UI_EM_Update*> Prompts() {
    return engine::Engine::Current().FindObjectsOfType<UI_EM_Update>(true);
  }
  static engine::GameObject* Child(UI_EM_Update* prompt, const std::string& path) {
    engine::Transform* t = prompt->transform()->Find(path);
    return t ? t->gameObject() : nullptr;
  }
  static bool Shown(UI_EM_Update* prompt, const std::string& path) {
    engine::GameObject* go = Child(prompt, path);
    return go && go->activeInHierarchy();
  }
  // Taps a control as a player would: only a shown control can be tapped.
  static void Tap(UI_EM_Update* prompt, const std::string& path) {
    engine::GameObject* go = Child(prompt, path);
    ASSERT_NE(go, nullptr) << path;
    ASSERT_TRUE(go->activeInHierarchy()) << path << " is hidden";
    engine::PointerInput::Tap(go, {540, 960});
  }
  static int StoredDay() { return engine::PlayerPrefs::GetInt(UpdatePackageManager::kCheckDateKey, 0); }
  static int Today() { return update::DayStampOf(PinnedNow()); }

  std::string templateText;
  std::vector<std::string> loadedAddresses;
  engine::GameObject* canvas = nullptr;
};

}  // namespace update_test
