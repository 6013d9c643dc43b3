// boot: loads settings, creates the engine, builds the boot scene and runs the frame loop.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "console/ConsoleScene.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Settings.h"

namespace {

struct Options {
  std::string settingsPath;
  std::string dataDir;
  std::string packageDir;
  std::string logFile;
  int64_t frames = -1;
  double maxSeconds = -1;
  int fps = 60;
};

void Usage() {
  std::fprintf(stderr,
               "usage: boot [--settings FILE] [--data-dir DIR] [--package-dir DIR] [--log-file FILE]\n"
               "            [--frames N] [--max-seconds S] [--fps N]\n");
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

  {
    engine::Engine engine(std::make_shared<engine::RealClock>());
    engine::Debug::Log(fmt::format("boot: version {} data {}", config.version, config.persistentDataPath));
    {
      engine::AwakeScope scope;
      console::BuildConsoleScene();
    }
    engine.Run(opt.fps, opt.frames, opt.maxSeconds);
    engine::Debug::Log(fmt::format("boot: stopped after {} frames", engine.frameCount()));
  }
  return 0;
}
