// The devserver executable started for a benchmark: spawned, its port read from its port file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench_support {

// Starts the devserver (BOOTLAYER_DEVSERVER, or `builtPath`) with `--port-file portFile` and
// `flags`, its standard error in `log`, and waits up to 10 s for its port. Spawned, not forked:
// the child of a process with threads may call only async-signal-safe functions before exec.
// The process is stopped (SIGTERM) and reaped when this object goes. port() is 0 when it never
// came up.
class DevServerProcess {
 public:
  DevServerProcess(const char* builtPath, const std::string& portFile, const std::vector<std::string>& flags,
                   const std::string& log) {
    std::remove(portFile.c_str());
    std::string exe = std::getenv("BOOTLAYER_DEVSERVER") ? std::getenv("BOOTLAYER_DEVSERVER") : builtPath;
    std::vector<std::string> args = {exe, "--port-file", portFile};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 1000 && port_ == 0 && pid_ > 0; ++i) {
      std::ifstream in(portFile);
      if (!(in >> port_)) port_ = 0;
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~DevServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  DevServerProcess(const DevServerProcess&) = delete;
  DevServerProcess& operator=(const DevServerProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace bench_support
