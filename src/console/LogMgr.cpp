// Log collector.
#include "console/LogMgr.h"

#include <utility>

#include "console/ConsoleMini.h"
#include "console/PlatformMgr.h"
#include "console/RuntimeConsole.h"

namespace console {

namespace {
// The numbering and the counters wrap instead of overflowing (defined, and never reached in
// practice).
int32_t Inc(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) + 1u); }
}  // namespace

// Numbering, counting and queueing share one lock, so entries from several threads stand in the
// queue in the order of their numbers. The index starts at -1 and is raised first, which gives the
// first entry 0.
void LogMgr::Collector::Capture(std::shared_ptr<Log> log, bool counted) {
  std::lock_guard guard(lock);
  _AllLogIndex = Inc(_AllLogIndex);
  log->index = _AllLogIndex;
  if (counted) {
    switch (log->type) {
      case ConsoleLogType::Error:
      case ConsoleLogType::Exception: _AllError = Inc(_AllError); break;
      case ConsoleLogType::Warning: _AllWarring = Inc(_AllWarring); break;
      case ConsoleLogType::Log: _AllLog = Inc(_AllLog); break;
      case ConsoleLogType::Android: _AllAndroid = Inc(_AllAndroid); break;
      case ConsoleLogType::Assert: break;  // filed with the errors by the views, counted by none
    }
  }
  _TmpLogs.push_back(std::move(log));
}

LogMgr::LogMgr() : collector_(std::make_shared<Collector>()) {
  // The listener holds the collector state, not this object.
  listenerId_ = engine::Debug::AddThreadedListener(
      [c = collector_](const std::string& condition, const std::string& stackTrace, engine::LogType type) {
        c->CaptureEngine(condition, stackTrace, type);
      });
  // The root must already be set as RuntimeConsole::instance here. With no root, the collector
  // still takes engine messages but has no Android bridge.
  RuntimeConsole* root = RuntimeConsole::instance.get();
  if (root && root->receiveAndroidLog) {
    _PlatformMgr = std::make_unique<PlatformMgr>();
    _PlatformMgr->Init();
  }
}

LogMgr::~LogMgr() { engine::Debug::RemoveListener(listenerId_); }

void LogMgr::Collector::CaptureEngine(const std::string& condition, const std::string& stackTrace,
                                      engine::LogType type) {
  // Runs on the logging thread, so a captured stack is that of the caller.
  std::string trace = stackTrace.empty() ? engine::CaptureStackTrace(0) : stackTrace;
  // The entry is built outside the lock; only numbering, counting and queueing happen under it.
  // An engine type outside 0 to 4 is stored as Log but counted by none.
  auto v = static_cast<int32_t>(type);
  // The -1 is a placeholder that Capture overwrites. An engine type of 7, for instance, is stored
  // as Log, numbered and queued, but raises no counter.
  Capture(std::make_shared<Log>(condition, std::move(trace), LogTypeToConsoleType(type), -1), v >= 0 && v <= 4);
}

void LogMgr::LogCallback(const std::string& condition, const std::string& stackTrace, engine::LogType type) {
  collector_->CaptureEngine(condition, stackTrace, type);
}

ConsoleLogType LogMgr::LogTypeToConsoleType(engine::LogType logType) {
  auto v = static_cast<int32_t>(logType);
  // The cast keeps the number, so both enums must agree on the values 0 to 4.
  return v >= 0 && v <= 4 ? static_cast<ConsoleLogType>(v) : ConsoleLogType::Log;
}

void LogMgr::AddAndroidLog(const std::string& str) {
  collector_->Capture(std::make_shared<Log>(str, std::string(), ConsoleLogType::Android, -1), true);
}

void LogMgr::Drain(const std::function<void(const LogPtr&)>& sink) {
  std::vector<std::shared_ptr<Log>> batch;
  {
    std::lock_guard guard(collector_->lock);
    // The swap leaves an empty queue and takes the same short time under the lock however many
    // entries are waiting.
    batch.swap(collector_->_TmpLogs);
  }
  for (const auto& log : batch) sink(log);
}

void LogMgr::ClearLog() {
  {
    std::lock_guard guard(collector_->lock);
    // Set to -1 because Capture adds one before use. Numbers can repeat within a batch: with 0 to
    // 4 still pending, the next entry after a clear is 0 again.
    collector_->_AllLogIndex = -1;
    collector_->_AllLog = collector_->_AllWarring = collector_->_AllError = collector_->_AllAndroid = 0;
  }
  // The lock is released before the badge is touched. A missing root or badge is skipped.
  if (RuntimeConsole* root = RuntimeConsole::instance.get())
    if (root->consoleMini) root->consoleMini->ClearLog();
}

// Each getter locks separately, so values read one after another may come from different moments
// while other threads log.
int32_t LogMgr::allLog() const {
  std::lock_guard guard(collector_->lock);
  return collector_->_AllLog;
}
int32_t LogMgr::allWarring() const {
  std::lock_guard guard(collector_->lock);
  return collector_->_AllWarring;
}
int32_t LogMgr::allError() const {
  std::lock_guard guard(collector_->lock);
  return collector_->_AllError;
}
int32_t LogMgr::allAndroid() const {
  std::lock_guard guard(collector_->lock);
  return collector_->_AllAndroid;
}

}  // namespace console
