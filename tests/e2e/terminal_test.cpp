// The boot application on its user's terminal: its help, and the loading bar drawn in place with
// the engine log printed around it.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/TempDir.h"
#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;
using boot::ExitStatus;
using e2e::Status;
using testing_support::ReadFile;

// Both spellings of the flag go through the same checks. The streams are redirected to separate
// files so the test can tell that the help goes to standard output and that standard error stays
// empty.
TEST(BootHelpTest, ListsEveryOptionWithItsDefaultAndTheExitStatuses) {
  testing_support::TempDir work{"bootlayer-help"};
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    e2e::BootRun r = e2e::RunCommand(
        std::string(E2E_BOOT) + " " + flag + " > " + (work / "out").string() + " 2> " + (work / "err").string(), 30);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(work / "err"), "");
    const std::string out = ReadFile(work / "out");
    // Each fragment is searched for on its own, so order and layout are free, but a changed
    // default or range in the help text has to be changed here too.
    for (const char* part :
         {"--settings FILE", "--data-dir DIR", "else bootlayer-data)", "--package-dir DIR", "package); it must exist",
          "--log-file FILE", "(default: none)", "--frames N", "--max-seconds S", "(default: no limit)", "--fps N",
          "(default: 60)", "from 1 to 1000", "--quiet", "--press-update S", "(default: never)", "-h, --help"})
      EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
    for (auto [status, meaning] :
         {std::pair{ExitStatus::GameQuit, "the game quit"}, std::pair{ExitStatus::StartFailed, "the start failed"},
          std::pair{ExitStatus::Refused, "refused before the start"},
          std::pair{ExitStatus::PromptHolds, "while the update prompt holds the start"},
          std::pair{ExitStatus::RunLimit, "the run limit was reached otherwise"}}) {
      // The number is matched with two spaces on either side, so a status of 0 is looked up as "
      // 0  " and a digit elsewhere in the help does not count.
      std::string line = "  " + std::to_string(Status(status)) + "  ";
      size_t at = out.find(line);
      // Fatal, because substr below would throw when given npos as its start.
      ASSERT_NE(at, std::string::npos) << line << "\n" << out;
      EXPECT_NE(out.substr(at, out.find('\n', at) - at).find(meaning), std::string::npos) << meaning;
    }
  }
}

// The lines of terminal output as they end up on the screen: a carriage return goes back to the
// start of the line, and what follows overwrites what was there.
std::vector<std::string> ScreenLines(const std::string& raw) {
  // For example, "abcd\rxy\n" gives "xycd", while "abcd\rxy  \n" gives "xy": the two blanks
  // overwrite "cd" and are then trimmed. Each byte counts as one cell, and escape sequences get no
  // special handling.
  std::vector<std::string> lines;
  std::string cells;
  size_t col = 0;
  auto end = [&] {
    while (!cells.empty() && cells.back() == ' ') cells.pop_back();
    lines.push_back(cells);
    cells.clear();
    col = 0;
  };
  for (char c : raw) {
    if (c == '\n') {
      end();
    } else if (c == '\r') {
      // Only the column moves and the cells stay. A line ending in "\r\n" is therefore still
      // stored whole, since end() ignores the column.
      col = 0;
    } else {
      // col never exceeds cells.size(), so push_back always lands exactly at col.
      if (col < cells.size())
        cells[col] = c;
      else
        cells.push_back(c);
      ++col;
    }
  }
  // Output may stop without a newline, and that last line is kept too.
  if (!cells.empty()) end();
  return lines;
}

TEST(BootTerminalTest, LogLinesStayOffTheProgressLine) {
  testing_support::TempDir work{"bootlayer-terminal"};
  e2e::Publish(work.path(), 1);
  e2e::LocalEndpoint endpoint;
  endpoint.Start(work / "served");

  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // grantpt and unlockpt have to succeed before the terminal's other side can be opened by the
  // path that ptsname returns.
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  std::string raw;
  // Both standard output and standard error on the terminal, the engine log included.
  std::string cmd =
      e2e::BootCommand(work.path(), endpoint.ClientSettings(), "tty", {.quiet = false}) + " > " + terminal + " 2>&1";
  e2e::BootRun r = e2e::RunCommand(cmd, 100, master, &raw);
  close(master);
  endpoint.Stop();

  EXPECT_EQ(r.status, Status(ExitStatus::GameQuit)) << raw;
  ASSERT_TRUE(raw.find("\r[#") != std::string::npos || raw.find("\r[-") != std::string::npos)
      << "the bar was not drawn in place\n"
      << raw;
  size_t logLines = 0, barLines = 0;
  for (const std::string& line : ScreenLines(raw)) {
    // rfind with position 0 is a prefix test. The bar may begin with either a filled or an empty
    // cell.
    bool bar = line.rfind("[#", 0) == 0 || line.rfind("[-", 0) == 0;
    barLines += bar;
    for (const char* level : {"[I] ", "[W] ", "[E] "}) {
      size_t at = line.find(level);
      if (at == std::string::npos) continue;
      ++logLines;
      // Anything before the level tag means the two shared a line: "[##--] [I] text" would give 7
      // here.
      EXPECT_EQ(at, 0u) << "a log line landed on the progress line: " << line;
      break;
    }
  }
  // Without a minimum number of log lines, the loop above could pass by having checked nothing.
  EXPECT_GT(logLines, 20u) << raw;
  EXPECT_GE(barLines, 1u) << raw;
  EXPECT_NE(raw.find("[I] [Game] HotFix.App.Main: game content version 1"), std::string::npos) << raw;
}

}  // namespace
