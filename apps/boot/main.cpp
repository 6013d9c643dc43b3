// boot: loads settings, creates the engine, builds the boot scene and runs the frame loop.
//
//   boot --settings client.json --data-dir DIR --package-dir DIR [--log-file FILE]
//        [--max-seconds S] [--frames N] [--quiet] [--press-update S]
//
// The loading bar and its download text are shown on standard output; the engine log goes to
// standard error (unless --quiet) and to the log file. The run ends when the game asks to quit,
// or at the frame or time limit (a start held by the update prompt ends there). --press-update S
// plays the player who presses the update prompt's update control S seconds after start-up; the
// store links opened are printed at the end.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "BootScene.h"
#include "boot/ZipUtility.h"
#include "TerminalProgress.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Settings.h"
#include "platform/runtime/HotRuntime.h"
#include "update/UI_EM_Update.h"

namespace {

struct Options {
  std::string settingsPath;
  std::string dataDir;
  std::string packageDir;
  std::string logFile;
  int64_t frames = -1;
  double maxSeconds = -1;
  int fps = 60;
  bool quiet = false;
  double pressUpdateAfter = -1;
};

// Presses the update control of the update prompt once, when one is up after the given time.
class PromptPresser : public engine::Component {
 public:
  double after = 0;

 protected:
  void Update() override {
    if (done_ || engine::Time::realtimeSinceStartupAsDouble() < after) return;
    auto* prompt = engine::Engine::Current().FindObjectOfType<update::UI_EM_Update>();
    if (!prompt) return;
    done_ = true;
    if (auto* bar = engine::Engine::Current().FindObjectOfType<TerminalProgress>()) bar->Finish();
    std::printf("boot: the update prompt is up; pressing its update control\n");
    engine::Debug::Log("boot: the update prompt is up; pressing its update control");
    prompt->OnUpdateGame();
  }

 private:
  bool done_ = false;
};

void Usage() {
  std::fprintf(stderr,
               "usage: boot [--settings FILE] [--data-dir DIR] [--package-dir DIR] [--log-file FILE]\n"
               "            [--frames N] [--max-seconds S] [--fps N] [--quiet] [--press-update S]\n");
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value after " + a);
      return argv[++i];
    };
    if (a == "--settings") o.settingsPath = next();
    else if (a == "--data-dir") o.dataDir = next();
    else if (a == "--package-dir") o.packageDir = next();
    else if (a == "--log-file") o.logFile = next();
    else if (a == "--frames") o.frames = std::stoll(next());
    else if (a == "--max-seconds") o.maxSeconds = std::stod(next());
    else if (a == "--fps") o.fps = std::stoi(next());
    else if (a == "--quiet") o.quiet = true;
    else if (a == "--press-update") o.pressUpdateAfter = std::stod(next());
    else if (a == "-h" || a == "--help") { Usage(); std::exit(0); }
    else throw std::runtime_error("unknown argument " + a);
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  try {
    opt = Parse(argc, argv);
    if (!opt.settingsPath.empty()) engine::Settings::Load(opt.settingsPath);
    runtime::HotRuntime::ConfigureFromSettings();
    // A payload key or IV of the wrong length stops the start here, not at the hand-over.
    if (engine::Settings::Get("payloadKey") || engine::Settings::Get("payloadIv")) ZipUtility::LoadKey();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "boot: %s\n", e.what());
    Usage();
    return 2;
  }

  engine::ApplicationConfig config;
  config.version = engine::Settings::GetOr("appVersion", config.version);
  config.persistentDataPath = opt.dataDir.empty() ? engine::Settings::GetOr("dataDir", "bootlayer-data") : opt.dataDir;
  config.packagePath = opt.packageDir.empty() ? engine::Settings::GetOr("packageDir", "package") : opt.packageDir;
  config.contentRuntimePath = config.packagePath + "/aa";
  if (engine::Settings::Get("platform") == std::optional<std::string>("Android"))
    config.platform = engine::RuntimePlatform::Android;
  if (!engine::Settings::GetBool("internetReachable", true))
    config.reachability = engine::NetworkReachability::NotReachable;
  std::error_code ec;
  std::filesystem::create_directories(config.persistentDataPath, ec);
  engine::Application::Configure(config);
  if (!opt.logFile.empty()) engine::Debug::SetLogFile(opt.logFile);
  if (opt.quiet) engine::Debug::SetConsoleOutput(false);

  {
    engine::Engine engine(std::make_shared<engine::RealClock>());
    engine::Debug::Log(fmt::format("boot: version {} data {}", config.version, config.persistentDataPath));
    BootScene scene = BuildBootScene();
    auto* progress = engine::GameObject::Create("TerminalProgress")->AddComponent<TerminalProgress>();
    progress->slider = scene.progressSlider;
    progress->text = scene.showText;
    if (opt.pressUpdateAfter >= 0)
      engine::GameObject::Create("PromptPresser")->AddComponent<PromptPresser>()->after = opt.pressUpdateAfter;
    engine.Run(opt.fps, opt.frames, opt.maxSeconds);
    progress->Finish();
    for (const std::string& url : engine::Application::openedUrls()) std::printf("boot: opened %s\n", url.c_str());
    std::string how = engine.quitRequested() ? "the game quit" : "run limit reached";
    engine::Debug::Log(fmt::format("boot: stopped after {} frames ({})", engine.frameCount(), how));
    std::printf("boot: stopped after %lld frames (%s)\n", static_cast<long long>(engine.frameCount()), how.c_str());
  }
  return 0;
}
