// Android log plugin bridge.
#include "console/PlatformMgr.h"

#include <fmt/format.h>

#include "platform/android/AndroidBridge.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"

namespace console {

PlatformMgr::PlatformMgr() {
  if (engine::Application::platform() != engine::RuntimePlatform::Android) return;
  try {
    _AndroidObj = android::Bridge::NewObject(kPluginClass, {});
  } catch (const android::JavaException& e) {
    engine::Debug::LogWarning(fmt::format("[RuntimeConsole] Android log plugin unavailable: {}", e.what()));
  }
}

PlatformMgr::~PlatformMgr() = default;

void PlatformMgr::Call(const char* method, const char* argument) {
  if (!_AndroidObj) return;
  android::Args args;
  if (argument) args.emplace_back(std::string(argument));
  try {
    _AndroidObj->Call(method, args);
  } catch (const android::JavaException& e) {
    // A plugin fault must not escape into the console or the game.
    engine::Debug::LogWarning(fmt::format("[RuntimeConsole] Android log plugin call {} failed: {}", method, e.what()));
  }
}

void PlatformMgr::Init() { Call("start", nullptr); }
void PlatformMgr::Stop() { Call("stop", nullptr); }
void PlatformMgr::TestLog() { Call("log", "TestLogllll"); }
void PlatformMgr::TestWarring() { Call("warring", "TestWarringllll"); }
void PlatformMgr::TestError() { Call("error", "TestErrorllll"); }

}  // namespace console
