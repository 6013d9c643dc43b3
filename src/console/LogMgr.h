// The log collector: captures engine messages (on any thread) and Android lines, numbers and
// counts them, and hands them to the console's views once per frame on the main thread.
//
// Threads: LogCallback and AddAndroidLog may run on any thread, concurrently with everything
// else. All state below is guarded by one collector lock, and no call leaves the collector
// while the lock is held: Drain hands its batch on only after releasing it, so a view that logs
// while it is being updated simply queues its entry for the next frame.
//
//   LogMgr mgr;                                   // subscribes to the engine's threaded log
//   ...                                           // any thread: engine::Debug::Log("x")
//   mgr.Drain([](const LogPtr& log) { ... });     // main thread, once per frame
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "console/Log.h"
#include "platform/engine/Debug.h"

namespace console {

class PlatformMgr;

class LogMgr {
 public:
  // Subscribes LogCallback to the engine's threaded log notification, then, when the console
  // root's receiveAndroidLog is on, creates the Android bridge and starts it.
  LogMgr();
  // Removes the subscription, so the callback never outlives the collector; a call already
  // running on another thread finishes on state that it keeps alive.
  ~LogMgr();
  LogMgr(const LogMgr&) = delete;
  LogMgr& operator=(const LogMgr&) = delete;

  // Captures one engine message; any thread. An empty trace is replaced by the current stack.
  void LogCallback(const std::string& condition, const std::string& stackTrace, engine::LogType type);
  // Engine types 0 to 4 keep their value; anything else becomes Log.
  static ConsoleLogType LogTypeToConsoleType(engine::LogType logType);
  // Captures one Android line (empty trace, type Android); any thread.
  void AddAndroidLog(const std::string& str);

  // Main thread, once per frame: moves the pending entries out under the lock, then hands each,
  // oldest first, to `sink` with the lock released.
  void Drain(const std::function<void(const LogPtr&)>& sink);

  // Main thread: numbering restarts at 0 and the four counters at 0; the mini badge's counters
  // are cleared too. Pending entries keep their numbers and are still delivered.
  void ClearLog();

  int32_t allLog() const;
  int32_t allWarring() const;
  int32_t allError() const;
  int32_t allAndroid() const;
  // The Android bridge, or null when receiveAndroidLog was off at construction.
  PlatformMgr* platformMgr() const { return _PlatformMgr.get(); }

 private:
  // Everything the collector lock guards; shared with the engine listener.
  struct Collector {
    mutable std::mutex lock;
    int32_t _AllLogIndex = -1;
    int32_t _AllLog = 0;
    int32_t _AllWarring = 0;
    int32_t _AllError = 0;
    int32_t _AllAndroid = 0;
    std::vector<std::shared_ptr<Log>> _TmpLogs;  // first in, first out

    void Capture(std::shared_ptr<Log> log, bool counted);
    void CaptureEngine(const std::string& condition, const std::string& stackTrace, engine::LogType type);
  };

  std::shared_ptr<Collector> collector_;
  int listenerId_ = 0;
  std::unique_ptr<PlatformMgr> _PlatformMgr;
};

}  // namespace console
