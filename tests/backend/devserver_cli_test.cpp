// The devserver executable refuses a content folder it cannot serve and a port file it cannot
// write before it serves (a caller waiting for the port file would wait for ever).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "DevServerProcess.h"
#include "common/TempDir.h"

using namespace backend_test;
namespace fs = std::filesystem;

namespace {

struct Ended {
  int status = -1;     // exit status; -1 when it did not exit normally, -2 when still running
  std::string output;  // standard output and standard error
};

// Runs devserver with args until it ends, at most `seconds` (then it is killed: status -2).
Ended RunBounded(std::vector<std::string> args, int seconds = 10) {
  args.insert(args.begin(), DevServerExecutable());
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  // Spawned, not forked: other cases of this program leave threads behind, and a forked child of a
  // process with threads may call only async-signal-safe functions before exec.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return {};
  }
  Ended ended;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool open = true;
  while (open) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n > 0) ended.output.append(buffer, static_cast<size_t>(n));
    open = n > 0;
  }
  close(out[0]);
  int raw = 0;
  if (open) {  // still serving
    kill(pid, SIGKILL);
    waitpid(pid, &raw, 0);
    ended.status = -2;
    return ended;
  }
  waitpid(pid, &raw, 0);
  ended.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return ended;
}

TEST(DevServerStartTest, UnusableContentFolderOrPortFileIsRefusedWithStatusTwo) {
  testing_support::TempDir dir("devserver-cli");
  testing_support::WriteFile(dir / "file.txt", "not a folder");
  // A file of the user's that happens to bear a name next to the port file's stays as it is.
  testing_support::WriteFile(dir / "port.tmp", "the user's");
  fs::create_directories(dir / "served");
  const std::string missing = (dir / "missing").string(), file = (dir / "file.txt").string(),
                    served = (dir / "served").string(), port = (dir / "port").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--content-dir", missing}, "devserver: --content-dir takes a folder; '" + missing + "' does not exist\n"},
      {{"--content-dir", file}, "devserver: --content-dir takes a folder; '" + file + "' is not one\n"},
      {{"--content-dir", ""}, "devserver: --content-dir takes a folder; '' does not exist\n"},
      {{"--port-file", missing + "/port"},
       "devserver: --port-file '" + missing + "/port' cannot be written: No such file or directory\n"},
      {{"--port-file", served}, "devserver: --port-file '" + served + "' is a folder\n"},
      {{"--port-file", ""}, "devserver: --port-file takes a path, not ''\n"},
      {{"--port-file", port, "--content-dir", missing},
       "devserver: --content-dir takes a folder; '" + missing + "' does not exist\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Ended ended = RunBounded(c.args);
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(ended.output, c.message + "Try 'devserver --help'.\n");
    EXPECT_FALSE(fs::exists(port));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"file.txt", "port.tmp", "served"}));
    EXPECT_EQ(testing_support::ReadFile(dir / "port.tmp"), "the user's");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(served), fs::directory_iterator()), 0);
}

TEST(DevServerStartTest, UsableContentFolderAndPortFileServe) {
  testing_support::TempDir dir("devserver-cli");
  fs::create_directories(dir / "served" / "Android");
  testing_support::WriteFile(dir / "served" / "Android" / "res_version.txt", "3\n");
  DevServerProcess process({"--content-dir", (dir / "served").string()});
  ASSERT_GT(process.port(), 0);
  for (const auto& e : fs::directory_iterator(process.dir().path()))
    EXPECT_EQ(e.path().filename().string().rfind("port.", 0), std::string::npos) << e.path();
  httplib::Client http("127.0.0.1", process.port());
  auto res = http.Get("/Zentra21/Android/res_version.txt");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "3\n");
  EXPECT_EQ(process.Stop(), 0);
}

}  // namespace
