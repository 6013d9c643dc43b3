// Engine log implementation: copy-on-write listener lists so that logging threads never copy them.
#include "platform/engine/Debug.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/engine/Engine.h"

namespace engine {

// Formats log lines and hands them to standard error, an optional file and registered listeners.
// The level helpers and the exception helpers go through Write, which may add a stack trace and
// passes the line to Emit. Emit prints under a lock, calls threaded listeners on the spot, and
// either calls main-thread listeners directly or queues the line for DispatchMainThread. The
// listener list is replaced as a whole and not edited, so a thread walking its snapshot needs no
// lock.
const char* NameOf(LogType t) {
  switch (t) {
    case LogType::Error: return "Error";
    case LogType::Assert: return "Assert";
    case LogType::Warning: return "Warning";
    case LogType::Log: return "Log";
    case LogType::Exception: return "Exception";
  }
  return "Unknown";
}

namespace {

struct Listener {
  int id;
  bool threaded;
  LogCallback cb;
};
using ListenerList = std::vector<Listener>;

struct LogState {
  std::mutex writeMutex;  // guards listeners_ replacement and file output
  // Starts as an empty list, so Snapshot has a list to return before the first listener is added.
  std::shared_ptr<const ListenerList> listeners = std::make_shared<ListenerList>();
  int nextId = 1;
  // Indexed by the numeric value of LogType: Error (0), Assert (1) and Exception (4) start on,
  // Warning (2) and Log (3) off.
  std::atomic<bool> traceEnabled[5] = {true, true, false, false, true};
  std::atomic<bool> consoleOutput{true};
  FILE* file = nullptr;
  struct Pending {
    std::string condition, trace;
    LogType type;
  };
  // Guards pending only. DispatchMainThread can take the queue without waiting for another
  // thread's file output.
  std::mutex pendingMutex;
  std::vector<Pending> pending;
};

LogState& State() {
  static LogState* s = new LogState();  // lives to the very end: threads may log at exit
  return *s;
}

// The returned pointer keeps this version of the list alive even if AddListenerImpl or
// RemoveListener publishes another one while the caller is still iterating.
std::shared_ptr<const ListenerList> Snapshot() {
  auto& s = State();
  return std::atomic_load(&s.listeners);
}

// A listener that throws must not take the logging call (and the frame or catch block it was
// made from) down with it. Its failure goes to standard error only: reporting it through the
// listeners could throw again.
void Notify(const Listener& l, const std::string& condition, const std::string& trace, LogType type) {
  try {
    l.cb(condition, trace, type);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[E] a log listener threw: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[E] a log listener threw an unknown exception\n");
  }
}

void Emit(LogType type, const std::string& condition, const std::string& trace) {
  auto& s = State();
  {
    // Assert and Exception share the letter E with Error, so the three look alike in the output
    // apart from their text.
    const char* level = type == LogType::Log ? "I" : type == LogType::Warning ? "W" : "E";
    std::lock_guard lock(s.writeMutex);
    if (s.consoleOutput.load(std::memory_order_relaxed)) fmt::print(stderr, "[{}] {}\n", level, condition);
    if (s.file) {
      fmt::print(s.file, "[{}] {}\n", level, condition);
      // The trace goes to the file and the listeners; standard error gets only the message line.
      if (!trace.empty()) fmt::print(s.file, "{}\n", trace);
      std::fflush(s.file);
    }
  }
  // Taken after writeMutex is released. The mutex is not recursive, so a listener that adds or
  // removes listeners would deadlock if it were called under it.
  auto list = Snapshot();
  bool anyMain = false;
  for (const auto& l : *list) {
    if (l.threaded) {
      Notify(l, condition, trace, type);
    } else {
      anyMain = true;
    }
  }
  if (!anyMain) return;
  // A line logged on the main thread reaches these listeners at once, so it can arrive before an
  // earlier line from another thread that is still queued.
  if (Engine::IsMainThread()) {
    for (const auto& l : *list)
      if (!l.threaded) Notify(l, condition, trace, type);
  } else {
    std::lock_guard lock(s.pendingMutex);
    s.pending.push_back({condition, trace, type});
  }
}

// Copies the current list, appends to the copy and publishes it. Holding writeMutex throughout
// keeps two concurrent changes from losing one another. Ids are not reused: after 1, 2 and 3,
// removing 2 and adding again gives 4.
int AddListenerImpl(LogCallback cb, bool threaded) {
  auto& s = State();
  std::lock_guard lock(s.writeMutex);
  auto next = std::make_shared<ListenerList>(*s.listeners);
  int id = s.nextId++;
  next->push_back({id, threaded, std::move(cb)});
  std::atomic_store(&s.listeners, std::shared_ptr<const ListenerList>(std::move(next)));
  return id;
}

}  // namespace

void Debug::Write(LogType type, std::string_view message, std::string stackTrace) {
  // Capture starts at frame skipFrames + 1, here 3. Without inlining, frame 0 is
  // CaptureStackTrace, 1 is Write and 2 a helper such as LogError, so the trace opens at the
  // helper's caller.
  if (stackTrace.empty() && StackTraceEnabled(type)) stackTrace = CaptureStackTrace(2);
  Emit(type, std::string(message), stackTrace);
}

void Debug::Log(std::string_view m) { Write(LogType::Log, m); }
void Debug::LogWarning(std::string_view m) { Write(LogType::Warning, m); }
void Debug::LogError(std::string_view m) { Write(LogType::Error, m); }
void Debug::LogAssertion(std::string_view m) { Write(LogType::Assert, m); }
void Debug::LogException(const std::exception& e) {
  int status = 0;
  // typeid on a reference to a polymorphic type yields the dynamic type, so a std::runtime_error
  // caught as std::exception is still logged under its own name.
  const char* mangled = typeid(e).name();
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string type = status == 0 && demangled ? demangled : mangled;
  // The demangler allocates its result with malloc, so it is released with free; a null result is
  // accepted too.
  std::free(demangled);
  Write(LogType::Exception, fmt::format("{}: {}", type, e.what()));
}
void Debug::LogException(std::exception_ptr e) {
  try {
    // Rethrowing is how the stored exception's type is recovered. A null pointer logs nothing.
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    LogException(ex);
  } catch (...) {
    Write(LogType::Exception, "unknown exception");
  }
}

void Debug::LogCurrentException(std::string_view where) {
  try {
    // Rethrows the exception being handled; with none active, this calls std::terminate.
    throw;
  } catch (const std::exception& e) {
    LogException(e);
  } catch (...) {
    Write(LogType::Exception, fmt::format("unknown exception in {}", where));
  }
}

int Debug::AddThreadedListener(LogCallback cb) { return AddListenerImpl(std::move(cb), true); }
int Debug::AddListener(LogCallback cb) { return AddListenerImpl(std::move(cb), false); }

// Rebuilds the list without the id; an unknown id publishes an equal copy. A thread already
// walking an older snapshot can still call the removed listener afterwards.
void Debug::RemoveListener(int id) {
  auto& s = State();
  std::lock_guard lock(s.writeMutex);
  auto next = std::make_shared<ListenerList>();
  for (const auto& l : *s.listeners)
    if (l.id != id) next->push_back(l);
  std::atomic_store(&s.listeners, std::shared_ptr<const ListenerList>(std::move(next)));
}

void Debug::SetStackTraceEnabled(LogType type, bool enabled) {
  State().traceEnabled[static_cast<int>(type)].store(enabled);
}
bool Debug::StackTraceEnabled(LogType type) {
  int i = static_cast<int>(type);
  return i >= 0 && i < 5 && State().traceEnabled[i].load(std::memory_order_relaxed);
}

void Debug::SetLogFile(const std::string& path) {
  auto& s = State();
  // Keeps Emit from writing to the file while it is being closed and replaced.
  std::lock_guard lock(s.writeMutex);
  if (s.file) std::fclose(s.file);
  s.file = path.empty() ? nullptr : std::fopen(path.c_str(), "a");
}

void Debug::SetConsoleOutput(bool enabled) { State().consoleOutput.store(enabled); }

void Debug::DispatchMainThread() {
  auto& s = State();
  std::vector<LogState::Pending> pending;
  {
    std::lock_guard lock(s.pendingMutex);
    // Swapping the queue out lets listeners run without pendingMutex; lines queued meanwhile wait
    // for the next dispatch.
    pending.swap(s.pending);
  }
  if (pending.empty()) return;
  // Listeners are looked up at dispatch, so one added after a line was queued still receives it.
  auto list = Snapshot();
  for (const auto& p : pending)
    for (const auto& l : *list)
      if (!l.threaded) Notify(l, p.condition, p.trace, p.type);
}

std::string CaptureStackTrace(int skipFrames) {
  void* frames[64];
  int n = backtrace(frames, 64);
  std::string out;
  for (int i = skipFrames + 1; i < n; ++i) {
    // Zeroed so that a failed lookup leaves dli_fname null and the library prints as "?".
    Dl_info info{};
    std::string fn;
    if (dladdr(frames[i], &info) && info.dli_sname) {
      int status = 0;
      char* d = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
      fn = status == 0 && d ? d : info.dli_sname;
      std::free(d);
    } else {
      fn = fmt::format("{}", frames[i]);
    }
    const char* lib = info.dli_fname ? info.dli_fname : "?";
    // Keeps only the file name: "/usr/lib/libfoo.so" is printed as "libfoo.so".
    const char* slash = std::strrchr(lib, '/');
    out += fmt::format("{} ({})\n", fn, slash ? slash + 1 : lib);
  }
  return out;
}

}  // namespace engine
