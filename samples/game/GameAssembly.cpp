// The sample game assembly: "HotFix.App" "Main" (the entry point) and "ABResDownloadManager"
// "Initialize" (the first-package download manager).
//
// Main says which content version it is, loads an asset of the base label, registers the
// download manager's delegates and the log-file writer, writes a start record into the data
// folder and asks the engine to quit a few frames later.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "platform/content/ContentSystem.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Routine.h"
#include "platform/runtime/HotRuntime.h"
#include "resources/ABResDownloadProxy.h"

#ifndef GAME_CONTENT_VERSION
#error GAME_CONTENT_VERSION must be defined
#endif

namespace {

namespace fs = std::filesystem;
constexpr int kVersion = GAME_CONTENT_VERSION;
constexpr const char* kWelcomeAddress = "GameWelcome";
constexpr int kFramesBeforeQuit = 5;

fs::path DataPath(const char* name) { return fs::path(engine::Application::persistentDataPath()) / name; }

// Appends one line per call to <data>/hotfix_log.txt.
void WriteToLogFile(const std::string& line) {
  std::ofstream out(DataPath("hotfix_log.txt"), std::ios::app);
  out << line << '\n';
}

// Checks the first-package content: nothing beyond the base label in this sample.
engine::Routine DownloadAllRequiredResources() {
  engine::Debug::Log(fmt::format("[Game] first-package check of content version {}", kVersion));
  co_await engine::NextFrame{};
  engine::Debug::Log("[Game] first-package check done");
}

void RegisterDelegates() {
  ABResDownloadProxy::DownloadAllRequiredResourcesCoroutine = [] { return DownloadAllRequiredResources(); };
  ABResDownloadProxy::WriteToLogFile = WriteToLogFile;
}

// Quits the application after a few frames of game.
class QuitAfterFrames : public engine::Component {
 public:
  void Update() override {
    if (++frames_ == kFramesBeforeQuit) {
      engine::Debug::Log(fmt::format("[Game] content version {} ran {} frames, quitting", kVersion, frames_));
      engine::Application::Quit();
    }
  }

 private:
  int frames_ = 0;
};

void Main() {
  engine::Debug::Log(fmt::format("[Game] HotFix.App.Main: game content version {}", kVersion));

  auto handle = content::ContentSystem::LoadAssetAsync(kWelcomeAddress);
  std::shared_ptr<engine::TextAsset> welcome = handle.WaitForCompletion();
  std::string welcomeText;
  if (welcome) {
    welcomeText = welcome->text;
    engine::Debug::Log(fmt::format("[Game] loaded {}: {}", kWelcomeAddress, welcomeText));
    content::ContentSystem::Release(welcome);
  } else {
    engine::Debug::LogError(fmt::format("[Game] {} could not be loaded: {}", kWelcomeAddress, handle.ErrorMessage()));
    content::ContentSystem::Release(handle);
  }

  RegisterDelegates();
  WriteToLogFile(fmt::format("[Game] content version {} started", kVersion));

  {
    std::ofstream out(DataPath("game_start.txt"), std::ios::app);
    out << "version " << kVersion << " welcome " << welcomeText << '\n';
  }
  engine::GameObject::Create("GameQuit")->AddComponent<QuitAfterFrames>();
}

void Initialize() {
  RegisterDelegates();
  engine::Debug::Log(fmt::format("[Game] ABResDownloadManager.Initialize (content version {})", kVersion));
}

}  // namespace

extern "C" void bootlayer_register_assembly(runtime::AssemblyBuilder& builder) {
  builder.AddType("HotFix.App").AddStaticMethod("Main", Main);
  builder.AddType("ABResDownloadManager").AddStaticMethod("Initialize", Initialize);
}
