// The exit statuses of boot: how a run ended. The end-to-end tests include this header too.
#pragma once

namespace boot {

enum class ExitStatus : int {
  GameQuit = 0,     // the game asked to quit
  StartFailed = 1,  // the start cannot reach the game (the cause is printed)
  Refused = 2,      // refused before the start: a bad command line or setting (named)
  PromptHolds = 3,  // run limit reached while the update prompt holds the start
  RunLimit = 4,     // run limit reached otherwise
};

constexpr int Code(ExitStatus s) { return static_cast<int>(s); }

}  // namespace boot
