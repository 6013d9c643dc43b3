// Log listeners under concurrent logging: threaded listeners on the logging thread, main-thread
// listeners in the next frame.
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/EngineFixture.h"
#include "platform/engine/Debug.h"

using namespace engine;

namespace {

// Checks on which thread and when log listeners run, using listeners that record or count their
// calls. LogFromThreads produces the load as numbered lines, and ExpectAllInOrder parses their
// text back to show that none was lost, repeated or reordered within its thread. Ids collected in
// ids are removed in TearDown. The last cases cover removal during logging and listeners that
// throw.
constexpr int kThreads = 8;
constexpr int kLinesPerThread = 2000;

struct Seen {
  std::string message;
  std::string trace;
  LogType type;
  std::thread::id thread;
};

class LogTest : public testing_support::EngineFixture {
 protected:
  // Listeners hold references to locals of the test body, which are gone by now, so they are
  // removed before the base teardown, where a logged line would still call them.
  void TearDown() override {
    for (int id : ids) Debug::RemoveListener(id);
    EngineFixture::TearDown();
  }
  // Logs kLinesPerThread lines from each of kThreads threads, all released at once.
  void LogFromThreads(LogType type = LogType::Log) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop goes on changing it; the captured references stay valid
      // because the threads are joined before return.
      threads.emplace_back([&, t] {
        // Each thread counts itself in and then spins until all 8 have, so an early thread cannot
        // finish its lines before the last one starts.
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int i = 0; i < kLinesPerThread; ++i) Debug::Write(type, fmt::format("t{} line {}", t, i));
      });
    }
    for (auto& th : threads) th.join();
  }
  // Every line of every thread exactly once, each thread's lines in the order it logged them.
  static void ExpectAllInOrder(const std::vector<Seen>& seen) {
    ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads * kLinesPerThread));
    std::map<int, int> next;
    for (const auto& s : seen) {
      int t = -1, i = -1;
      ASSERT_EQ(std::sscanf(s.message.c_str(), "t%d line %d", &t, &i), 2) << s.message;
      ASSERT_EQ(i, next[t]) << "thread " << t;
      next[t] = i + 1;
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLinesPerThread);
  }
  std::vector<int> ids;
};

TEST_F(LogTest, ThreadedListenerGetsEveryLineOnTheLoggingThread) {
  std::mutex m;
  std::vector<Seen> seen;
  ids.push_back(Debug::AddThreadedListener([&](const std::string& c, const std::string& tr, LogType ty) {
    // Workers call this concurrently; the checks below read seen without the lock because the
    // workers have been joined.
    std::lock_guard lock(m);
    seen.push_back({c, tr, ty, std::this_thread::get_id()});
  }));
  LogFromThreads();
  ExpectAllInOrder(seen);
  for (const auto& s : seen) {
    EXPECT_NE(s.thread, std::this_thread::get_id());
    EXPECT_EQ(s.type, LogType::Log);
  }
}

TEST_F(LogTest, ErrorsFromOtherThreadsCarryTheirStackTrace) {
  std::mutex m;
  std::vector<Seen> seen;
  ids.push_back(Debug::AddThreadedListener([&](const std::string& c, const std::string& tr, LogType ty) {
    std::lock_guard lock(m);
    seen.push_back({c, tr, ty, std::this_thread::get_id()});
  }));
  // No Step is needed before the checks: the listener runs on the worker, which join waits for.
  std::thread([] { Debug::LogError("from a worker"); }).join();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, "from a worker");
  EXPECT_EQ(seen[0].type, LogType::Error);
  EXPECT_FALSE(seen[0].trace.empty());
}

TEST_F(LogTest, MainThreadListenerGetsOtherThreadsLinesInTheNextFrame) {
  std::vector<Seen> seen;  // touched on the main thread only
  ids.push_back(Debug::AddListener([&](const std::string& c, const std::string& tr, LogType ty) {
    seen.push_back({c, tr, ty, std::this_thread::get_id()});
  }));
  Debug::Log("main line");  // on the main thread: at once
  ASSERT_EQ(seen.size(), 1u);
  seen.clear();
  LogFromThreads(LogType::Warning);
  // The workers have already ended, so an empty list means their lines are queued, not still being
  // written.
  EXPECT_TRUE(seen.empty());
  Step();
  ExpectAllInOrder(seen);
  for (const auto& s : seen) {
    EXPECT_EQ(s.thread, std::this_thread::get_id());
    EXPECT_EQ(s.type, LogType::Warning);
  }
  Step();
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLinesPerThread));  // delivered once
}

TEST_F(LogTest, RemovingAListenerWhileThreadsLogIsSafe) {
  std::atomic<int> calls{0};
  int id = Debug::AddThreadedListener([&](const std::string&, const std::string&, LogType) { calls.fetch_add(1); });
  // Waiting for 100 of the 16000 expected calls makes the removal start only once logging is under
  // way.
  std::thread remover([&] {
    while (calls.load() < 100) std::this_thread::yield();
    Debug::RemoveListener(id);
  });
  LogFromThreads();
  remover.join();
  // Both the loggers and the remover are joined, so the count can change only if the removed
  // listener is called again.
  int after = calls.load();
  EXPECT_GE(after, 100);
  Debug::Log("after removal");
  EXPECT_EQ(calls.load(), after);
}

TEST_F(LogTest, AListenerThatThrowsTakesNeitherTheCallerNorTheOtherListenersDown) {
  // An int is not a std::exception, so a handler for that type alone would let it through.
  ids.push_back(Debug::AddListener([](const std::string&, const std::string&, LogType) { throw 1; }));
  ids.push_back(Debug::AddThreadedListener(
      [](const std::string&, const std::string&, LogType) { throw std::runtime_error("listener failed"); }));
  logs = std::make_unique<testing_support::LogCapture>();  // after the throwing ones: lines reach it last
  EXPECT_NO_THROW(Debug::Log("on the main thread"));
  // An exception leaving a thread's function ends the whole program, so reaching the next line is
  // itself the check.
  std::thread([] { Debug::LogWarning("from a worker"); }).join();
  // A throw from a posted function is logged through the same listeners: the frame still ends.
  bool after = false;
  engine->PostToMainThread([] { throw std::runtime_error("posted failed"); });
  // Posted after the throwing function, so it shows that the rest of the queue still runs.
  engine->PostToMainThread([&] { after = true; });
  EXPECT_NO_THROW(Step());
  EXPECT_TRUE(after);
  EXPECT_TRUE(logs->Contains(LogType::Log, "on the main thread"));
  EXPECT_TRUE(logs->Contains(LogType::Warning, "from a worker"));
  EXPECT_TRUE(logs->Contains(LogType::Exception, "posted failed"));
}

}  // namespace
