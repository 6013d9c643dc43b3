// Shared pieces of the whole-start-up tests: the local endpoint (backend + content routes on
// 127.0.0.1, in the test process), publishing a content version, and one run of apps/boot.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ContentServer.h"
#include "DevServer.h"
#include "common/TempDir.h"

namespace e2e {

namespace fs = std::filesystem;

constexpr const char* kTitle = "SAMPLE1";
inline const fs::path kContent = E2E_CONTENT_DIR;

struct BootRun {
  int status = -1;
  std::string out;  // standard output and error
  std::string log;  // the log file
  bool Logged(const std::string& text) const { return log.find(text) != std::string::npos; }
  bool Killed() const { return out.find("kill_shim: SIGKILL") != std::string::npos; }
};

// The local backend and content endpoint, serving `served` under /Zentra21 on a free port.
struct LocalEndpoint {
  std::shared_ptr<devserver::ContentFaults> faults;
  std::unique_ptr<devserver::DevServer> server;

  void Start(const fs::path& served) {
    faults = std::make_shared<devserver::ContentFaults>();
    server = std::make_unique<devserver::DevServer>(devserver::DevServerOptions{
        .port = 0, .store = {.databasePath = ":memory:", .titleId = kTitle, .contentRoot = ""}});
    devserver::RegisterBackendRoutes(server->http(), server->backend());
    devserver::RegisterContentRoutes(server->http(), {.root = served.string(), .prefix = "/Zentra21", .faults = faults});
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
};

// Serves the remote content of a version from work/served (replacing what was served).
inline void Publish(const fs::path& work, int version) {
  fs::remove_all(work / "served");
  fs::create_directories(work / "served");
  std::string folder = "v";
  folder += std::to_string(version);  // not "v" + ...: GCC 12 warns falsely (-Wrestrict) on that
  fs::copy(kContent / folder / "remote", work / "served", fs::copy_options::recursive);
}

// Runs the boot application once with the version 1 package and its data in work/data; `env` is
// put before the command, `extra` after its arguments.
inline BootRun RunBoot(const fs::path& work, const nlohmann::json& settings, const std::string& name,
                       double maxSeconds, const std::string& env = "", const std::string& extra = "") {
  fs::path settingsFile = work / (name + ".json");
  std::ofstream(settingsFile) << settings.dump();
  fs::path log = work / (name + ".log");
  fs::path out = work / (name + ".out");
  std::string cmd = env + " " + E2E_BOOT + " --settings " + settingsFile.string() + " --data-dir " +
                    (work / "data").string() + " --package-dir " + (kContent / "v1" / "package").string() +
                    " --log-file " + log.string() + " --max-seconds " + std::to_string(maxSeconds) + " --quiet " +
                    extra + " > " + out.string() + " 2>&1";
  BootRun r;
  r.status = std::system(cmd.c_str());
  r.out = testing_support::ReadFile(out);
  r.log = fs::exists(log) ? testing_support::ReadFile(log) : "";
  return r;
}

}  // namespace e2e
