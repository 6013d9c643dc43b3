// Collects engine log lines for assertions (a main-thread listener, removed on destruction).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/engine/Debug.h"

namespace testing_support {

struct LogLine {
  engine::LogType type;
  std::string message;
  std::string trace;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<LogLine> lines() const;
  std::vector<std::string> messages() const;
  // True when some line of this type (any type when omitted) contains the text.
  bool Contains(const std::string& text) const;
  bool Contains(engine::LogType type, const std::string& text) const;
  int Count(const std::string& text) const;
  void Clear();

 private:
  int id_;
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

}  // namespace testing_support
