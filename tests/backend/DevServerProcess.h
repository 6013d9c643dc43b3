// The devserver executable as a child process on a free port, for the tests of its command line.
//
//   DevServerProcess p({"--title-id", "T9"});
//   httplib::Client http("127.0.0.1", p.port());
//   int status = p.Stop();   // SIGTERM, then the exit status
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/TempDir.h"

namespace backend_test {

inline std::string DevServerExecutable() { return std::string(BOOTLAYER_BINARY_DIR) + "/tools/devserver/devserver"; }

class DevServerProcess {
 public:
  explicit DevServerProcess(std::vector<std::string> args) : dir_("devserver") {
    const std::string portFile = (dir_ / "port").string();
    args.insert(args.begin(), {DevServerExecutable(), "--port-file", portFile});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Spawned rather than forked: the test process may have threads by now.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    // The server writes the port file once it listens; a server that ends first has failed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && port_ == 0 && std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(portFile);
      if (!(in >> port_)) port_ = 0;
      int raw = 0;
      if (port_ == 0 && waitpid(pid_, &raw, WNOHANG) == pid_) {
        pid_ = 0;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      }
      if (port_ == 0 && pid_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~DevServerProcess() { Stop(); }
  DevServerProcess(const DevServerProcess&) = delete;
  DevServerProcess& operator=(const DevServerProcess&) = delete;

  // 0 when the server did not come up.
  int port() const { return port_; }
  const testing_support::TempDir& dir() const { return dir_; }
  // Ends the server with SIGTERM; its exit status (-1 when it did not exit normally).
  int Stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    int raw = 0;
    waitpid(pid_, &raw, 0);
    pid_ = 0;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return status_;
  }

 private:
  testing_support::TempDir dir_;
  pid_t pid_ = 0;
  int port_ = 0;
  int status_ = -1;
};

}  // namespace backend_test
