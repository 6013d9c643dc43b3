// The full panel's record of one delivered entry, with the figures taken at delivery.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "console/Log.h"

namespace console {

struct LogCache {
  // Takes the active scene's name and the real time since start-up itself.
  LogCache(LogPtr log_, int32_t index_, int32_t fps_, float mono_);

  int32_t index;        // the panel's arrival number
  LogPtr log;           // the entry
  std::string scene;    // active scene when the record was made
  int32_t fps;          // the root's FPS figure at delivery
  float mono;           // the root's heap figure at delivery, MiB
  float time;           // real seconds since start-up when the record was made
  bool isFull = false;  // opened in the detail area
};

using LogCachePtr = std::shared_ptr<LogCache>;

}  // namespace console
