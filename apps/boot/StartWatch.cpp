// StartWatch: the loader's failures and the update prompt, as the application sees them.
#include "StartWatch.h"

#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "TerminalProgress.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "update/UI_EM_Update.h"
#include "update/UpdatePackageManager.h"

void WatchedLoadDll::Update() {
  try {
    LoadDll::Update();
  } catch (const std::exception& e) {
    failure_ = e.what();
    throw;
  } catch (...) {
    failure_ = "unknown error";
    throw;
  }
}

namespace {

bool Shown(const engine::Ref<engine::GameObject>& go) { return go && go->activeInHierarchy(); }

// A forced prompt shows the forced-update element of its panel; an optional one its later controls.
bool IsForced(const update::UI_EM_Update& prompt) { return Shown(prompt.obj_Force) || Shown(prompt.obj_res_Force); }

// A cause on one line: the content system's errors span several.
std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      if (!line.empty() && line.back() != ' ') line += "; ";
      continue;
    }
    line += c;
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == ';')) line.pop_back();
  return line;
}

}  // namespace

void StartWatch::Awake() {
  // From the start on, before any other component's first frame can reach the update check.
  update::UpdatePackageManager::SetPromptUnavailableListener([this](update::EUpdatePackageType subType,
                                                                    const std::string& cause) {
    const bool forced = subType == update::EUpdatePackageType::force;
    if (forced && outcome) outcome->promptMissing = true;
    std::string line =
        fmt::format("boot: the update prompt could not be shown ({} update): {}; {}", forced ? "forced" : "optional",
                    OneLine(cause), forced ? "the forced update holds the start" : "the start goes on");
    engine::Debug::LogWarning(line);
    TerminalProgress::PrintLine(stderr, line);
  });
}

void StartWatch::OnDestroy() { update::UpdatePackageManager::SetPromptUnavailableListener({}); }

void StartWatch::LateUpdate() {
  if (!outcome) return;
  if (!outcome->failure) {
    if (WatchedLoadDll* l = loader.get(); l && l->failure()) {
      outcome->failure = "the loader stopped: " + *l->failure();
      engine::Engine::Current().RequestQuit();
      return;
    }
  }

  auto* prompt = engine::Engine::Current().FindObjectOfType<update::UI_EM_Update>();
  outcome->promptUp = prompt != nullptr;
  if (!prompt) return;
  if (!outcome->promptReported) {
    outcome->promptReported = true;
    std::string line =
        fmt::format("boot: the update prompt holds the start ({} update)", IsForced(*prompt) ? "forced" : "optional");
    TerminalProgress::PrintLine(stdout, line);
    engine::Debug::Log(line);
  }
  if (!pressed_ && pressUpdateAfter >= 0 && engine::Time::realtimeSinceStartupAsDouble() >= pressUpdateAfter)
    PressUpdate(*prompt);
}

void StartWatch::PressUpdate(update::UI_EM_Update& prompt) {
  pressed_ = true;
  const char* line = "boot: the update prompt is up; pressing its update control";
  TerminalProgress::PrintLine(stdout, line);
  engine::Debug::Log(line);
  prompt.OnUpdateGame();
}
