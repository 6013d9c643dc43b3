// One captured console entry, shared read-only by the pending queue and every view that shows it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "console/ConsoleLogType.h"

namespace console {

struct Log {
  Log(std::string condition_, std::string stackTrace_, ConsoleLogType type_, int32_t index_)
      : condition(std::move(condition_)), stackTrace(std::move(stackTrace_)), type(type_), index(index_) {}

  std::string condition;   // the message text
  std::string stackTrace;  // empty for Android lines
  ConsoleLogType type;
  int32_t index;  // collector-wide number: 0 after start or a clear, +1 per queued entry
};

// Entries are handed out only as shared read-only references.
using LogPtr = std::shared_ptr<const Log>;

}  // namespace console
