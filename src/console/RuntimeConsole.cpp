// Console root.
#include "console/RuntimeConsole.h"

#include <cmath>

#include "console/ConsoleAll.h"
#include "console/ConsoleBottom.h"
#include "console/ConsoleMini.h"
#include "platform/engine/Application.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Widgets.h"

namespace console {

engine::Ref<RuntimeConsole> RuntimeConsole::instance;

namespace {
// frames / seconds truncated toward zero, kept inside the 32-bit range.
int32_t FramesPerSecond(int32_t frames, float seconds) {
  float v = static_cast<float>(frames) / seconds;
  if (!(v < 2147483520.0f)) return INT32_MAX;  // also catches NaN
  return static_cast<int32_t>(v);
}
}  // namespace

void RuntimeConsole::Awake() {
  instance = this;
  engine::DontDestroyOnLoad(gameObject());
  _LogMgr = std::make_unique<LogMgr>();
}

void RuntimeConsole::Update() {
  if (_LogMgr) _LogMgr->Drain([this](const LogPtr& log) { AddLog(log); });

  float now = engine::Time::realtimeSinceStartup();
  if (consoleMini) {
    consoleMini->SetTime(now);
    _Mono = static_cast<float>(engine::HeapBytesInUse()) / _MemorySize;
    consoleMini->SetMono(_Mono);
  }

  if (_IsFirst) {
    _IsFirst = false;
    _Fps = 0;
    _Frames = 0;
    _LastUpdate = now;
    return;
  }
  _Frames += 1;
  float elapsed = now - _LastUpdate;
  if (elapsed > _FrameTime) {
    _Fps = FramesPerSecond(_Frames, elapsed);
    if (consoleMini) consoleMini->SetFsp(_Fps);
    _LastUpdate = now;
    _Frames = 0;
  }
}

void RuntimeConsole::AddLog(const LogPtr& log) {
  if (consoleMini) consoleMini->AddLog(log->type);
  if (consoleAll) consoleAll->AddLog(log, _Fps, _Mono);
}

void RuntimeConsole::ShowConsoleAll() {
  if (consoleMini) consoleMini->SetActive(false);
  if (consoleAll) consoleAll->SetActive(true);
  if (consoleBottom) consoleBottom->SetActive(true);
}

void RuntimeConsole::HideConsoleAll() {
  if (consoleMini) consoleMini->SetActive(true);
  if (consoleAll) consoleAll->SetActive(false);
  if (consoleBottom) consoleBottom->SetActive(false);
}

bool RuntimeConsole::OnMessage(const std::string& method, const std::string& argument) {
  if (method != "OnMessage") return false;
  OnMessage(argument);
  return true;
}

void RuntimeConsole::OnMessage(const std::string& str) {
  if (receiveAndroidLog && _LogMgr) _LogMgr->AddAndroidLog(str);
}

void RuntimeConsole::OnRectTransformDimensionsChange() {
  if (!instance) instance = this;
  if (consoleMini && consoleMini->gameObject()->activeInHierarchy()) consoleMini->OnScreenDimensionsChange();
  if (notchSupport && consoleBottom) consoleBottom->AdjustScreen();
}

void RuntimeConsole::SetTypeIcon(engine::Image* img, ConsoleLogType type) const {
  if (!img) return;
  switch (type) {
    case ConsoleLogType::Log: img->sprite = spriteLog; break;
    case ConsoleLogType::Warning: img->sprite = spriteWarring; break;
    case ConsoleLogType::Error:
    case ConsoleLogType::Assert:
    case ConsoleLogType::Exception: img->sprite = spriteError; break;
    case ConsoleLogType::Android: img->sprite = spriteAndroid; break;
  }
}

}  // namespace console
