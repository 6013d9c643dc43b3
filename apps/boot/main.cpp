// boot: checks the settings, creates the engine, builds the boot scene and runs the frame loop
// until the game quits, the start fails or a run limit is reached; the exit status says which
// (ExitStatus.h, and `boot --help`).
//
// The loading bar and its download text are shown on standard output, together with the
// application's own reports (the cause of a failed start goes to standard error); the engine log
// goes to standard error (unless --quiet) and to the log file.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>

#include "BootScene.h"
#include "ExitStatus.h"
#include "SettingsCheck.h"
#include "StartWatch.h"
#include "TerminalProgress.h"
#include "platform/engine/Application.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Settings.h"
#include "platform/runtime/HotRuntime.h"

namespace {

using boot::ExitStatus;

constexpr const char* kDefaultDataDir = "bootlayer-data";
constexpr const char* kDefaultPackageDir = "package";
constexpr int kMaxFps = 1000;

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
  bool help = false;
};

void PrintHelp() {
  std::printf(
      "usage: boot --settings FILE [options]\n"
      "\n"
      "Runs the start-up of the game client: loading screen, sign-in, update gate, content update,\n"
      "then the game. The loading bar is shown on standard output, the engine log on standard error.\n"
      "\n"
      "options:\n"
      "  --settings FILE     the JSON settings file (required; samples/content/client-settings.json\n"
      "                      shows the keys); BOOTLAYER_<KEY> environment variables override it\n"
      "  --data-dir DIR      the persistent data folder, made when missing (default: the setting dataDir,\n"
      "                      else %s)\n"
      "  --package-dir DIR   the application package folder (default: the setting packageDir, else\n"
      "                      %s); it must exist\n"
      "  --log-file FILE     also append the engine log to FILE (default: none)\n"
      "  --frames N          stop after N frames (default: no limit)\n"
      "  --max-seconds S     stop after S seconds of real time (default: no limit)\n"
      "  --fps N             frames per second aimed at, from 1 to %d (default: 60)\n"
      "  --quiet             leave the engine log off standard error (default: shown)\n"
      "  --press-update S    press the update prompt's update control once, S seconds after start-up\n"
      "                      (default: never); the store links opened are printed at the end\n"
      "  -h, --help          print this help and exit\n"
      "\n"
      "exit status:\n"
      "  %d  the game quit\n"
      "  %d  the start failed: it cannot reach the game (the cause is printed on standard error)\n"
      "  %d  refused before the start: a bad option, or a setting or folder the start needs (named)\n"
      "  %d  the run limit was reached while the update prompt holds the start (or a forced update\n"
      "      whose prompt could not be shown: standard error says why)\n"
      "  %d  the run limit was reached otherwise\n",
      kDefaultDataDir, kDefaultPackageDir, kMaxFps, boot::Code(ExitStatus::GameQuit),
      boot::Code(ExitStatus::StartFailed), boot::Code(ExitStatus::Refused), boot::Code(ExitStatus::PromptHolds),
      boot::Code(ExitStatus::RunLimit));
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw boot::StartRefused("missing value after " + a + " (see boot --help)");
      return argv[++i];
    };
    // The whole value must be the number (no blanks, no text after it; one sign at most), and it
    // must lie in the option's range.
    auto number = [&]<typename T>(T low, T high) {
      std::string value = next();
      const char* begin = value.data();
      if (value.size() > 1 && value[0] == '+' && value[1] != '-' && value[1] != '+') ++begin;
      T n{};
      auto [end, ec] = std::from_chars(begin, value.data() + value.size(), n);
      if (ec == std::errc::invalid_argument || end != value.data() + value.size())
        throw boot::StartRefused("not a number after " + a + ": '" + value + "' (see boot --help)");
      // Out of range: a magnitude beyond the type (for a double also one below its least, near 0).
      bool beyond = ec == std::errc::result_out_of_range;
      if constexpr (std::is_floating_point_v<T>) {
        if (beyond) n = std::strtod(value.c_str(), nullptr);
        if (!std::isfinite(n))
          throw boot::StartRefused("not a number after " + a + ": '" + value + "' (see boot --help)");
        beyond = false;
      }
      if (beyond ? value[0] == '-' : n < low)
        throw boot::StartRefused(fmt::format("{} must be at least {}: '{}' (see boot --help)", a, low, value));
      if (beyond || n > high)
        throw boot::StartRefused(fmt::format("{} must be at most {}: '{}' (see boot --help)", a, high, value));
      return n;
    };
    if (a == "--settings")
      o.settingsPath = next();
    else if (a == "--data-dir")
      o.dataDir = next();
    else if (a == "--package-dir")
      o.packageDir = next();
    else if (a == "--log-file")
      o.logFile = next();
    else if (a == "--frames")
      o.frames = number(int64_t{0}, std::numeric_limits<int64_t>::max());
    // Zero or fewer frames per second would run frames back to back, a core at full load for the
    // whole run; so would a rate whose frame is shorter than the loop's own work.
    else if (a == "--fps")
      o.fps = number(1, kMaxFps);
    else if (a == "--max-seconds")
      o.maxSeconds = number(0.0, std::numeric_limits<double>::max());
    else if (a == "--quiet")
      o.quiet = true;
    else if (a == "--press-update")
      o.pressUpdateAfter = number(0.0, std::numeric_limits<double>::max());
    else if (a == "-h" || a == "--help")
      o.help = true;
    else
      throw boot::StartRefused("unknown option " + a + " (see boot --help)");
  }
  return o;
}

// The engine log on standard error, kept off the loading bar.
int AddConsoleLog() {
  engine::Debug::SetConsoleOutput(false);
  return engine::Debug::AddThreadedListener([](const std::string& condition, const std::string&, engine::LogType type) {
    const char* level = type == engine::LogType::Log ? "I" : type == engine::LogType::Warning ? "W" : "E";
    TerminalProgress::PrintLine(stderr, fmt::format("[{}] {}", level, condition));
  });
}

const char* Describe(ExitStatus s, const StartOutcome& outcome) {
  switch (s) {
    case ExitStatus::GameQuit: return "the game quit";
    case ExitStatus::StartFailed: return "the start failed";
    case ExitStatus::Refused: return "refused";
    case ExitStatus::PromptHolds:
      return outcome.promptUp ? "run limit reached; the update prompt holds the start"
                              : "run limit reached; the forced update holds the start, its prompt could not be shown";
    case ExitStatus::RunLimit: return "run limit reached";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  engine::ApplicationConfig config;
  try {
    opt = Parse(argc, argv);
    if (opt.help) {
      PrintHelp();
      return boot::Code(ExitStatus::GameQuit);
    }
    boot::CheckSettingsFileGiven(opt.settingsPath);
    engine::Settings::Load(opt.settingsPath);
    config.packagePath =
        opt.packageDir.empty() ? engine::Settings::GetOr("packageDir", kDefaultPackageDir) : opt.packageDir;
    boot::CheckStartSettings(config.packagePath);
    runtime::HotRuntime::ConfigureFromSettings();
    config.persistentDataPath = opt.dataDir.empty() ? engine::Settings::GetOr("dataDir", kDefaultDataDir) : opt.dataDir;
    boot::PrepareDataDir(config.persistentDataPath);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "boot: %s\n", e.what());
    return boot::Code(ExitStatus::Refused);
  }

  config.version = engine::Settings::GetOr("appVersion", config.version);
  config.contentRuntimePath = config.packagePath + "/aa";
  if (engine::Settings::Get("platform") == std::optional<std::string>("Android"))
    config.platform = engine::RuntimePlatform::Android;
  if (!engine::Settings::GetBool("internetReachable", true))
    config.reachability = engine::NetworkReachability::NotReachable;
  engine::Application::Configure(config);
  if (!opt.logFile.empty()) engine::Debug::SetLogFile(opt.logFile);
  int consoleLog = opt.quiet ? -1 : AddConsoleLog();
  if (opt.quiet) engine::Debug::SetConsoleOutput(false);

  ExitStatus status = ExitStatus::RunLimit;
  {
    engine::Engine engine(std::make_shared<engine::RealClock>());
    engine::Debug::Log(fmt::format("boot: version {} data {}", config.version, config.persistentDataPath));
    StartOutcome outcome;
    BootScene scene = BuildBootScene();
    auto* progressObject = engine::GameObject::Create("TerminalProgress");
    engine::DontDestroyOnLoad(progressObject);
    auto* progress = progressObject->AddComponent<TerminalProgress>();
    progress->slider = scene.progressSlider;
    progress->text = scene.showText;
    auto* watchObject = engine::GameObject::Create("StartWatch");
    engine::DontDestroyOnLoad(watchObject);
    auto* watch = watchObject->AddComponent<StartWatch>();
    watch->outcome = &outcome;
    watch->loader = scene.loader;
    watch->pressUpdateAfter = opt.pressUpdateAfter;

    engine.Run(opt.fps, opt.frames, opt.maxSeconds);

    TerminalProgress::Finish();
    for (const std::string& url : engine::Application::openedUrls())
      TerminalProgress::PrintLine(stdout, fmt::format("boot: opened {}", url));
    // A wait cut at the run limit fails what it waited for: that is the run limit, not a failure.
    bool limit = engine.runLimitReached();
    if (outcome.failure && !limit)
      status = ExitStatus::StartFailed;
    else if (engine.quitRequested() && !limit)
      status = ExitStatus::GameQuit;
    else if (outcome.promptUp || outcome.promptMissing)
      status = ExitStatus::PromptHolds;
    if (status == ExitStatus::StartFailed) {
      std::string cause = fmt::format("boot: the start failed: {}", *outcome.failure);
      engine::Debug::Log(cause);
      TerminalProgress::PrintLine(stderr, cause);
    }
    std::string stopped =
        fmt::format("boot: stopped after {} frames ({})", engine.frameCount(), Describe(status, outcome));
    engine::Debug::Log(stopped);
    TerminalProgress::PrintLine(stdout, stopped);
  }
  if (consoleLog >= 0) engine::Debug::RemoveListener(consoleLog);
  return boot::Code(status);
}
