// Shared doubles and fixture for the console suites: a console scene on a manual clock, panels
// that record what the root hands them, and a fake of the Android log plugin.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/EngineFixture.h"
#include "console/ConsoleAll.h"
#include "console/ConsoleBottom.h"
#include "console/ConsoleInfo.h"
#include "console/ConsoleMini.h"
#include "console/ConsoleScene.h"
#include "console/Log.h"
#include "console/PlatformMgr.h"
#include "console/RuntimeConsole.h"
#include "platform/android/AndroidBridge.h"
#include "platform/engine/Application.h"
#include "platform/engine/GameObject.h"

namespace console_test {

struct Delivered {
  console::LogPtr log;
  int32_t fps;
  float mono;
};

class RecordingAll : public console::ConsoleAll {
 public:
  std::vector<Delivered> got;
  void AddLog(const console::LogPtr& log, int32_t fps, float mono) override { got.push_back({log, fps, mono}); }
};

class RecordingBottom : public console::ConsoleBottom {
 public:
  int adjusts = 0;
  void AdjustScreen() override { ++adjusts; }
};

// The plugin "com.emberly.console.RuntimeConsole": records its calls; `lines` are sent to the
// console root's object as "OnMessage" when it starts.
struct FakePlugin {
  std::vector<std::string> calls;  // "method(arg)"
  std::vector<std::string> lines;
  std::string target = "RuntimeConsole";
  int constructed = 0;

  void Register() {
    android::ClassDefinition def;
    def.construct = [this](const android::Args&) {
      ++constructed;
      auto record = [this](const std::string& name) {
        return [this, name](const android::Args& args) {
          std::string arg = args.empty() ? "" : android::AsString(args[0]);
          calls.push_back(name + "(" + arg + ")");
          // Like the device-log reader, the lines come from a thread of the plugin's own.
          if (name == "start")
            std::thread([this] {
              for (const auto& l : lines) android::Bridge::SendMessage(target, "OnMessage", l);
            }).join();
          return android::Value{};
        };
      };
      std::map<std::string, android::ScriptedObject::Method> methods;
      for (const char* m : {"start", "stop", "log", "warring", "error"}) methods[m] = record(m);
      return std::make_shared<android::ScriptedObject>(console::PlatformMgr::kPluginClass, methods);
    };
    android::Bridge::RegisterClass(console::PlatformMgr::kPluginClass, def);
  }
};

class ConsoleFixture : public testing_support::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    engine::Screen::SetResolution(1080, 1920);
  }
  void TearDown() override {
    EngineFixture::TearDown();
    android::Bridge::ClearClasses();
    engine::Application::SetPlatform(engine::RuntimePlatform::LinuxPlayer);
    engine::Screen::SetResolution(1080, 1920);
  }

  console::RuntimeConsole* Build(console::ConsoleSceneOptions options = {}) {
    root = console::BuildConsoleScene(options);
    mini = root->consoleMini.get();
    return root;
  }

  console::RuntimeConsole* root = nullptr;
  console::ConsoleMini* mini = nullptr;
};

}  // namespace console_test
