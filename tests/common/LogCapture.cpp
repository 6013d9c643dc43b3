// Log capture for tests.
#include "common/LogCapture.h"

namespace testing_support {

// Stores a copy of the log lines the engine reports while the object lives. The listener appends
// under a mutex that the queries share, so lines may arrive on another thread while a test reads.
LogCapture::LogCapture() {
  id_ = engine::Debug::AddThreadedListener([this](const std::string& c, const std::string& t, engine::LogType type) {
    std::lock_guard lock(mutex_);
    lines_.push_back({type, c, t});
  });
}

// The listener captured this, so it is removed before the members go.
LogCapture::~LogCapture() { engine::Debug::RemoveListener(id_); }

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, usable after the lock is released.
  return lines_;
}

std::vector<std::string> LogCapture::messages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto& l : lines_) out.push_back(l.message);
  return out;
}

bool LogCapture::Contains(const std::string& text) const {
  std::lock_guard lock(mutex_);
  for (auto& l : lines_)
    if (l.message.find(text) != std::string::npos) return true;
  return false;
}

bool LogCapture::Contains(engine::LogType type, const std::string& text) const {
  std::lock_guard lock(mutex_);
  for (auto& l : lines_)
    if (l.type == type && l.message.find(text) != std::string::npos) return true;
  return false;
}

// Counts lines, not occurrences: "a" in the line "aa" adds 1.
int LogCapture::Count(const std::string& text) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (auto& l : lines_)
    if (l.message.find(text) != std::string::npos) ++n;
  return n;
}

void LogCapture::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace testing_support
