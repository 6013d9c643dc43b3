// Engine log: levels, listeners on the main thread and on the logging thread, stack traces.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace engine {

enum class LogType : int32_t { Error = 0, Assert = 1, Warning = 2, Log = 3, Exception = 4 };
const char* NameOf(LogType t);

// condition (the message), stack trace (may be empty), type.
using LogCallback = std::function<void(const std::string& condition, const std::string& stackTrace, LogType type)>;

class Debug {
 public:
  static void Log(std::string_view message);
  static void LogWarning(std::string_view message);
  static void LogError(std::string_view message);
  static void LogAssertion(std::string_view message);
  static void LogException(const std::exception& e);
  static void LogException(std::exception_ptr e);
  // Logs the exception being handled (call only inside a catch block): a std::exception as
  // LogException does, anything else as "unknown exception in <where>".
  static void LogCurrentException(std::string_view where);
  // Logs with an explicit type and stack trace (the trace is captured when empty and the type
  // asks for one).
  static void Write(LogType type, std::string_view message, std::string stackTrace = {});

  // A listener that throws is reported on standard error only; the other listeners still get
  // the line and the logging call returns normally.
  // Listener on the thread that logged; must be thread-safe. Returns an id for removal.
  static int AddThreadedListener(LogCallback cb);
  // Listener on the main thread; lines logged on other threads reach it in the next frame.
  static int AddListener(LogCallback cb);
  static void RemoveListener(int id);

  // Whether lines of a type carry a captured stack trace (errors, asserts, exceptions by default).
  static void SetStackTraceEnabled(LogType type, bool enabled);
  static bool StackTraceEnabled(LogType type);

  // Also writes every line to this file (appending); empty path closes it.
  static void SetLogFile(const std::string& path);
  // Whether lines go to standard error (on by default).
  static void SetConsoleOutput(bool enabled);

  // Runs listeners queued for the main thread (called by the frame loop).
  static void DispatchMainThread();
};

// Runs a callback at a boundary that no exception may cross (a frame phase, a completion
// handler, a C library's callback): anything it throws is logged and swallowed. Returns false
// when it threw.
//   if (!CallGuarded("a posted function", fn)) ...;
template <typename F>
bool CallGuarded(std::string_view where, F&& fn) {
  try {
    std::forward<F>(fn)();
    return true;
  } catch (...) {
    Debug::LogCurrentException(where);
    return false;
  }
}

// A stack trace of the calling thread from the platform's unwinder, one frame per line.
std::string CaptureStackTrace(int skipFrames = 0);

}  // namespace engine
