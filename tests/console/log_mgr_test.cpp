// Log capture: numbering, counters, stack traces, many logging threads, drain and clear.
#include "console/LogMgr.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/Debug.h"

using console::ConsoleLogType;
using console::LogMgr;
using console::LogPtr;
using engine::LogType;

namespace {

// Feeds a log collector through the engine's log calls, its own callback and its Android entry
// point, then drains it and checks what comes out. All three routes share one number sequence and
// one queue, while counters rise at capture and not at delivery. Clearing resets numbers and
// counters but leaves queued entries in place. The collector listens from construction to
// destruction, and entries may come from many threads while one thread drains.
class LogMgrTest : public ::testing::Test {
 protected:
  void SetUp() override { engine::Debug::SetConsoleOutput(false); }

  // Takes one batch in delivery order; an empty result means nothing was pending.
  std::vector<LogPtr> Drain() {
    std::vector<LogPtr> out;
    mgr.Drain([&](const LogPtr& l) { out.push_back(l); });
    return out;
  }

  LogMgr mgr;  // no console root: receiveAndroidLog reads as off
};

TEST_F(LogMgrTest, NumbersFromZeroAndAgainAfterClear) {
  engine::Debug::Log("first");
  // One entry comes through the engine and one by direct call, to show that both draw on the same
  // numbering.
  mgr.LogCallback("second", "t", LogType::Warning);
  auto got = Drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->condition, "first");
  EXPECT_EQ(got[0]->index, 0);
  EXPECT_EQ(got[1]->condition, "second");
  EXPECT_EQ(got[1]->index, 1);

  // The queue was drained just before, so only the restart of the numbers is tested here; clearing
  // with entries pending has its own test.
  mgr.ClearLog();
  mgr.LogCallback("third", "t", LogType::Log);
  got = Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->index, 0);
}

TEST_F(LogMgrTest, TypesAndCounters) {
  struct Case {
    LogType in;
    ConsoleLogType stored;
    // Expected counter values after this single message.
    int log, warring, error;
  };
  const Case cases[] = {
      {LogType::Error, ConsoleLogType::Error, 0, 0, 1},
      {LogType::Assert, ConsoleLogType::Assert, 0, 0, 0},  // counted by none, not as an error
      {LogType::Warning, ConsoleLogType::Warning, 0, 1, 0},
      {LogType::Log, ConsoleLogType::Log, 1, 0, 0},
      {LogType::Exception, ConsoleLogType::Exception, 0, 0, 1},
      {static_cast<LogType>(7), ConsoleLogType::Log, 0, 0, 0},  // stored as Log, counted by none
      {static_cast<LogType>(-1), ConsoleLogType::Log, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.in));
    // Resets the counters, so each case is judged on its own message and not on a running total.
    mgr.ClearLog();
    mgr.LogCallback("m", "trace", c.in);
    auto got = Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->type, c.stored);
    EXPECT_EQ(mgr.allLog(), c.log);
    EXPECT_EQ(mgr.allWarring(), c.warring);
    EXPECT_EQ(mgr.allError(), c.error);
    EXPECT_EQ(mgr.allAndroid(), 0);
  }
}

TEST_F(LogMgrTest, TracelessMessageGetsTheCurrentStack) {
  // An empty trace is what triggers the capture; a trace that is passed in is kept as it is.
  mgr.LogCallback("no trace", "", LogType::Log);
  mgr.LogCallback("own trace", "at Game.Run()", LogType::Log);
  auto got = Drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[0]->stackTrace.empty());
  // The captured trace starts at the capture itself, inside the collector.
  EXPECT_NE(got[0]->stackTrace.find("LogMgr"), std::string::npos) << got[0]->stackTrace;
  EXPECT_EQ(got[1]->stackTrace, "at Game.Run()");
}

TEST_F(LogMgrTest, AndroidLineHasNoTraceAndRaisesOnlyItsCounter) {
  mgr.AddAndroidLog("I/ActivityManager: start");
  auto got = Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->condition, "I/ActivityManager: start");
  EXPECT_EQ(got[0]->stackTrace, "");
  EXPECT_EQ(got[0]->type, ConsoleLogType::Android);
  EXPECT_EQ(got[0]->index, 0);
  EXPECT_EQ(mgr.allAndroid(), 1);
  EXPECT_EQ(mgr.allLog() + mgr.allWarring() + mgr.allError(), 0);
  // Android lines can be added without a platform manager; the collector does not need one to
  // accept them.
  EXPECT_EQ(mgr.platformMgr(), nullptr);
}

TEST_F(LogMgrTest, ManyThreadsAllArriveNumberedInOrder) {
  constexpr int kThreads = 8, kPerThread = 100000;
  // Starts at the full thread count, so the drain loop cannot see zero before the threads have
  // begun.
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &running] {
      for (int i = 0; i < kPerThread; ++i)
        engine::Debug::Write(i % 2 ? LogType::Warning : LogType::Log, std::to_string(t) + ":" + std::to_string(i),
                             "trace");
      // Counted down after the thread's last write, so zero means that all writes are done.
      running.fetch_sub(1);
    });
  }
  // The main thread drains while the threads log, as the console root does once per frame.
  std::vector<LogPtr> got;
  got.reserve(kThreads * kPerThread);
  int drains = 0;
  while (running.load() > 0) {
    mgr.Drain([&](const LogPtr& l) { got.push_back(l); });
    ++drains;
    std::this_thread::yield();
  }
  for (auto& th : threads) th.join();
  // Picks up entries written after the loop's last drain; without it the tail could be missing.
  mgr.Drain([&](const LogPtr& l) { got.push_back(l); });

  ASSERT_EQ(got.size(), size_t{kThreads} * kPerThread);
  std::vector<int> nextOfThread(kThreads, 0);
  for (size_t n = 0; n < got.size(); ++n) {
    // Delivered in number order with no gap: numbers are distinct and none is lost.
    ASSERT_EQ(got[n]->index, static_cast<int32_t>(n));
    const std::string& c = got[n]->condition;
    int t = std::stoi(c.substr(0, c.find(':')));
    int i = std::stoi(c.substr(c.find(':') + 1));
    // Entries of one thread keep their order: "3:7" must be the eighth from thread 3, when
    // nextOfThread[3] is 7.
    ASSERT_EQ(i, nextOfThread[t]) << "thread " << t << " out of order";
    nextOfThread[t] = i + 1;
  }
  // Even i logs plainly and odd i warns, so each counter gets half of 800000, which is 400000; a
  // lost update would show here.
  EXPECT_EQ(mgr.allLog(), kThreads * kPerThread / 2);
  EXPECT_EQ(mgr.allWarring(), kThreads * kPerThread / 2);
  EXPECT_GT(drains, 0);
}

TEST_F(LogMgrTest, EntryLoggedDuringDrainWaitsForTheNextDrain) {
  mgr.LogCallback("a", "t", LogType::Log);
  mgr.LogCallback("b", "t", LogType::Log);
  std::vector<std::string> first;
  // A view that logs while it is handed entries: must not deadlock, joins the next batch.
  mgr.Drain([&](const LogPtr& l) {
    first.push_back(l->condition);
    engine::Debug::Log("from view " + l->condition);
  });
  EXPECT_EQ(first, (std::vector<std::string>{"a", "b"}));
  auto second = Drain();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0]->condition, "from view a");
  // Numbering carries on from 0 and 1 of the first batch, as a drain does not restart it.
  EXPECT_EQ(second[0]->index, 2);
  EXPECT_EQ(second[1]->condition, "from view b");
  EXPECT_TRUE(Drain().empty());
}

TEST_F(LogMgrTest, ClearWithPendingEntriesKeepsThemWithOldNumbers) {
  mgr.LogCallback("e", "t", LogType::Error);
  mgr.LogCallback("w", "t", LogType::Warning);
  mgr.AddAndroidLog("a");
  // Three entries are still queued here: the counters drop to zero at once, but the entries stay.
  mgr.ClearLog();
  EXPECT_EQ(mgr.allError(), 0);
  EXPECT_EQ(mgr.allWarring(), 0);
  EXPECT_EQ(mgr.allAndroid(), 0);
  mgr.LogCallback("after", "t", LogType::Log);

  auto got = Drain();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0]->index, 0);
  EXPECT_EQ(got[1]->index, 1);
  EXPECT_EQ(got[2]->index, 2);
  EXPECT_EQ(got[3]->condition, "after");
  // The batch is numbered 0, 1, 2, 0, so an index does not identify an entry across a clear.
  EXPECT_EQ(got[3]->index, 0);
  // Delivered entries are not counted again.
  EXPECT_EQ(mgr.allError(), 0);
  EXPECT_EQ(mgr.allWarring(), 0);
  EXPECT_EQ(mgr.allAndroid(), 0);
  EXPECT_EQ(mgr.allLog(), 1);
}

TEST(LogMgrLifetime, DestroyedCollectorNoLongerListens) {
  engine::Debug::SetConsoleOutput(false);
  std::atomic<bool> stop{false};
  // A thread keeps logging while collectors come and go.
  std::thread logger([&] {
    while (!stop.load()) engine::Debug::Write(LogType::Log, "x", "t");
  });
  for (int i = 0; i < 50; ++i) {
    auto mgr = std::make_unique<LogMgr>();
    // Gives the logging thread a chance to write while this collector is alive, so that
    // destruction meets calls in progress and undrained entries.
    std::this_thread::yield();
    mgr.reset();
  }
  stop.store(true);
  logger.join();
  // If a destroyed collector were still registered, this call would reach freed memory; getting
  // past it is the whole check.
  engine::Debug::Log("after every collector is gone");
  SUCCEED();
}

}  // namespace
