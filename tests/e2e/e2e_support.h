// Shared pieces of the whole-start-up tests: the local endpoint (backend + content routes on
// 127.0.0.1, in the test process), publishing a content version or a variant of one built with
// tools/contentbuild, and one run of apps/boot as a process with a deadline.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ContentServer.h"
#include "DevServer.h"
#include "ExitStatus.h"
#include "common/TempDir.h"

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

constexpr const char* kTitle = "SAMPLE1";
inline const fs::path kContent = E2E_CONTENT_DIR;

// The exit status of a run of boot (apps/boot/ExitStatus.h).
constexpr int Status(boot::ExitStatus s) { return boot::Code(s); }

struct BootRun {
  int status = -1;        // exit status; 128 + the signal when the process was killed
  double seconds = 0;     // wall time of the run
  bool timedOut = false;  // killed at the process deadline
  std::string out;        // standard output and error
  std::string log;        // the log file
  bool Logged(const std::string& text) const { return log.find(text) != std::string::npos; }
  bool Printed(const std::string& text) const { return out.find(text) != std::string::npos; }
  bool Killed() const { return out.find("kill_shim: SIGKILL") != std::string::npos; }
};

// Runs a shell command line in a process group of its own and waits for it; at the deadline the
// group is killed. While it runs, what arrives on drainFd (when given) is appended to *drained.
inline BootRun RunCommand(const std::string& cmd, double deadlineSeconds, int drainFd = -1,
                          std::string* drained = nullptr) {
  using clock = std::chrono::steady_clock;
  BootRun r;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::string shell = "/bin/sh", dashC = "-c", line = cmd;
  char* argv[] = {shell.data(), dashC.data(), line.data(), nullptr};
  pid_t pid = -1;
  auto begin = clock::now();
  int rc = posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return r;
  auto drain = [&](int timeoutMs) {
    if (drainFd < 0) return std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    pollfd p{drainFd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return;
    if (!(p.revents & POLLIN))
      return std::this_thread::sleep_for(std::chrono::milliseconds(5));  // hung up: nothing to read
    char buf[4096];
    ssize_t n = read(drainFd, buf, sizeof buf);
    if (n > 0 && drained) drained->append(buf, static_cast<size_t>(n));
  };
  int ws = 0;
  auto deadline = begin + std::chrono::duration<double>(deadlineSeconds);
  while (waitpid(pid, &ws, WNOHANG) == 0) {
    if (clock::now() >= deadline) {
      r.timedOut = true;
      kill(-pid, SIGKILL);
      waitpid(pid, &ws, 0);
      break;
    }
    drain(20);
  }
  r.seconds = std::chrono::duration<double>(clock::now() - begin).count();
  kill(-pid, SIGKILL);  // anything the shell left behind
  for (int i = 0; i < 50 && drainFd >= 0; ++i) drain(10);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : WIFSIGNALED(ws) ? 128 + WTERMSIG(ws) : -1;
  return r;
}

// The local backend and content endpoint, serving `served` under /Zentra21 on a free port.
struct LocalEndpoint {
  std::shared_ptr<devserver::ContentFaults> faults;
  std::unique_ptr<devserver::DevServer> server;

  void Start(const fs::path& served) {
    faults = std::make_shared<devserver::ContentFaults>();
    server = std::make_unique<devserver::DevServer>(devserver::DevServerOptions{
        .port = 0, .store = {.databasePath = ":memory:", .titleId = kTitle, .contentRoot = ""}});
    devserver::RegisterBackendRoutes(server->http(), server->backend());
    devserver::RegisterContentRoutes(server->http(),
                                     {.root = served.string(), .prefix = "/Zentra21", .faults = faults});
    server->Start();
    server->store().SetContentRoot(server->baseUrl() + "/Zentra21");
  }
  // As a stopped server looks to its clients: open answers are cut off and nothing listens.
  void Stop() {
    if (!server) return;
    faults->Stop();
    server->Stop();
    server.reset();
  }
  // The sample's client settings pointed at this endpoint.
  nlohmann::json ClientSettings() const {
    auto settings = nlohmann::json::parse(testing_support::ReadFile(E2E_CLIENT_SETTINGS));
    settings["cdnUrl"] = server->baseUrl();
    settings["backendEndpoint"] = server->baseUrl();
    return settings;
  }
  // Marks application version 1.0.0 with an update word ("force", "skip") for GooglePlay.
  void MarkVersion(const std::string& word) {
    server->store().SetTitleData(kTitle,
                                 {{"KEY_FORCE_UPDATE_CONFIG", R"({"1.0.0": {"GooglePlay": ")" + word + R"("}})"}});
  }
};

// Serves the remote folder of built content from work/served (replacing what was served).
inline void PublishFolder(const fs::path& work, const fs::path& remote) {
  fs::remove_all(work / "served");
  fs::create_directories(work / "served");
  fs::copy(remote, work / "served", fs::copy_options::recursive);
}

// Serves the remote content of a sample version.
inline void Publish(const fs::path& work, int version) {
  PublishFolder(work, kContent / fmt::format("v{}", version) / "remote");
}

// Builds a variant of a sample content version with tools/contentbuild: that version's sources,
// changed by `edit`, built into work/name (package/ and remote/). Empty path on failure.
inline fs::path BuildContentVariant(const fs::path& work, int version, const std::string& name,
                                    const std::function<void(const fs::path& src)>& edit) {
  const fs::path src = work / (name + "-src");
  const fs::path out = work / name;
  fs::remove_all(src);
  fs::remove_all(out);
  fs::copy(kContent / "src" / fmt::format("v{}", version), src, fs::copy_options::recursive);
  edit(src);
  std::string cmd = std::string(E2E_CONTENTBUILD) + " --settings " + E2E_BUILD_SETTINGS + " catalog build " +
                    src.string() + " " + out.string() + " Zentra21 > " + (work / (name + "-build.log")).string() +
                    " 2>&1";
  return RunCommand(cmd, 60).status == 0 ? out : fs::path();
}

// How boot is started by RunBoot.
struct BootArgs {
  double maxSeconds = 40;                          // --max-seconds; negative: none
  std::string env = "";                            // put before the command
  std::string extra = "";                          // put after the arguments
  fs::path package = kContent / "v1" / "package";  // --package-dir
  bool withSettings = true;                        // --settings with the given settings
  bool quiet = true;                               // --quiet
  double deadline = -1;                            // process deadline; negative: maxSeconds + 60
};

// The command line of one run of boot with its data in work/data; the log goes to work/<name>.log.
inline std::string BootCommand(const fs::path& work, const nlohmann::json& settings, const std::string& name,
                               const BootArgs& args) {
  std::string cmd = args.env + " " + E2E_BOOT;
  if (args.withSettings) {
    fs::path settingsFile = work / (name + ".json");
    std::ofstream(settingsFile) << settings.dump();
    cmd += " --settings " + settingsFile.string();
  }
  cmd += " --data-dir " + (work / "data").string() + " --package-dir " + args.package.string() + " --log-file " +
         (work / (name + ".log")).string();
  if (args.maxSeconds >= 0) cmd += " --max-seconds " + std::to_string(args.maxSeconds);
  if (args.quiet) cmd += " --quiet";
  return cmd + " " + args.extra;
}

// Runs boot once; standard output and error are collected in BootRun::out.
inline BootRun RunBoot(const fs::path& work, const nlohmann::json& settings, const std::string& name,
                       const BootArgs& args) {
  fs::path out = work / (name + ".out");
  fs::path log = work / (name + ".log");
  double deadline = args.deadline >= 0 ? args.deadline : std::max(args.maxSeconds, 0.0) + 60;
  BootRun r = RunCommand(BootCommand(work, settings, name, args) + " > " + out.string() + " 2>&1", deadline);
  r.out = fs::exists(out) ? testing_support::ReadFile(out) : "";
  r.log = fs::exists(log) ? testing_support::ReadFile(log) : "";
  return r;
}

// Runs boot once with the version 1 package; `env` is put before the command, `extra` after its
// arguments.
inline BootRun RunBoot(const fs::path& work, const nlohmann::json& settings, const std::string& name, double maxSeconds,
                       const std::string& env = "", const std::string& extra = "") {
  return RunBoot(work, settings, name, BootArgs{.maxSeconds = maxSeconds, .env = env, .extra = extra});
}

}  // namespace e2e
