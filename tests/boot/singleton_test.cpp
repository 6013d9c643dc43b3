// Singleton: one construction under concurrent first use, independent types, constructor errors.
#include "boot/Singleton.h"

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::atomic<int> g_slowMade{0};
class Slow : public Solvane::Singleton<Slow> {
 public:
  Slow() {
    ++g_slowMade;
    // Widens the window in which other threads arrive while the first is still constructing.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  int value = 42;
};

class Inner : public Solvane::Singleton<Inner> {};
class Outer : public Solvane::Singleton<Outer> {
 public:
  // Creating another type's singleton inside this constructor needs that type's own lock.
  Outer() : inner(Inner::Instance()) {}
  Inner* inner;
};

int g_flakyAttempts = 0;
class Flaky : public Solvane::Singleton<Flaky> {
  friend class Solvane::Singleton<Flaky>;
  Flaky() {
    if (++g_flakyAttempts == 1) throw std::runtime_error("first construction fails");
  }
};

TEST(SingletonTest, ThreadsAskingAtOnceGetOneObjectConstructedOnce) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<Slow*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = Slow::Instance();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_slowMade.load(), 1);
  for (Slow* s : seen) {
    ASSERT_EQ(s, seen[0]);
  }
  EXPECT_EQ(seen[0]->value, 42);
  EXPECT_EQ(Slow::Instance(), seen[0]);
  EXPECT_EQ(g_slowMade.load(), 1);
}

TEST(SingletonTest, DifferentTypesAreIndependent) {
  Outer* outer = Outer::Instance();
  EXPECT_EQ(outer->inner, Inner::Instance());
  EXPECT_NE(static_cast<void*>(outer), static_cast<void*>(Inner::Instance()));
  EXPECT_EQ(Outer::Instance(), outer);
}

TEST(SingletonTest, ConstructorErrorReachesTheCallerAndTheNextCallTriesAgain) {
  EXPECT_THROW(
      {
        try {
          Flaky::Instance();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "first construction fails");
          throw;
        }
      },
      std::runtime_error);
  Flaky* made = Flaky::Instance();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(g_flakyAttempts, 2);
  EXPECT_EQ(Flaky::Instance(), made);
  EXPECT_EQ(g_flakyAttempts, 2);
}

}  // namespace
