// The holder through which the game assembly registers its download manager and log writer.
//
// Both fields stay absent until the game assembly assigns them; this system only reads them:
//   ABResDownloadProxy::WriteToLogFile = [](const std::string& line) { file << line << '\n'; };
//   ABResDownloadProxy::DownloadAllRequiredResourcesCoroutine = [] { return DownloadAll(); };
#pragma once

#include <functional>
#include <string>

#include "platform/engine/Routine.h"

// Yields the game's routine that checks and downloads all first-package resources.
using ABResDownloadDelegate = std::function<engine::Routine()>;

class ABResDownloadProxy {
 public:
  static ABResDownloadDelegate DownloadAllRequiredResourcesCoroutine;
  // Receives one complete log line of the resource system per call.
  static std::function<void(const std::string&)> WriteToLogFile;
};
