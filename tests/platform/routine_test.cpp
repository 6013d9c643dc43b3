// Resumable routines: each awaitable, nesting, stopping, and stop with the owner.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/EngineFixture.h"
#include "platform/engine/AsyncOperation.h"
#include "platform/engine/Component.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"

using namespace engine;

namespace {

struct Host : Component {};

class ManualOp : public AsyncOperation {
 public:
  void Finish() { Complete(); }
};

class RoutineTest : public testing_support::EngineFixture {
 protected:
  Host* host() {
    if (!host_) host_ = GameObject::Create("host")->AddComponent<Host>();
    return host_;
  }
  Host* host_ = nullptr;
  std::vector<std::string> trace;
};

Routine Steps(std::vector<std::string>* trace) {
  trace->push_back("begin");
  co_await NextFrame{};
  trace->push_back("frame");
  co_await WaitForSeconds{0.5f};
  trace->push_back("seconds");
  co_await WaitForSecondsRealtime{1.0f};
  trace->push_back("realtime");
}

TEST_F(RoutineTest, RunsAtOnceThenFromLaterFrames) {
  host()->StartCoroutine(Steps(&trace));
  EXPECT_EQ(trace, (std::vector<std::string>{"begin"}));
  Step(0.1);
  EXPECT_EQ(trace.back(), "frame");
  Step(0.3);
  EXPECT_EQ(trace.back(), "frame");  // 0.3 s of the 0.5
  Step(0.2);
  EXPECT_EQ(trace.back(), "seconds");
  engine->timeScale = 0;  // real time still runs
  Step(0.9);
  EXPECT_EQ(trace.back(), "seconds");
  Step(0.2);
  EXPECT_EQ(trace.back(), "realtime");
}

TEST_F(RoutineTest, ScaledSecondsFollowTimeScale) {
  host()->StartCoroutine(Steps(&trace));
  Step(0.1);
  engine->timeScale = 0.5f;
  Step(0.6);  // 0.3 scaled
  EXPECT_EQ(trace.back(), "frame");
  Step(0.6);
  EXPECT_EQ(trace.back(), "seconds");
}

Routine AwaitOp(std::shared_ptr<ManualOp> op, std::vector<std::string>* trace) {
  co_await op;
  trace->push_back("op");
}

TEST_F(RoutineTest, AwaitsAsyncOperation) {
  auto op = std::make_shared<ManualOp>();
  host()->StartCoroutine(AwaitOp(op, &trace));
  StepFrames(3);
  EXPECT_TRUE(trace.empty());
  op->Finish();
  Step();
  EXPECT_EQ(trace, (std::vector<std::string>{"op"}));
}

Routine Child(std::vector<std::string>* trace) {
  trace->push_back("child-begin");
  co_await NextFrame{};
  co_await NextFrame{};
  trace->push_back("child-end");
}

Routine Parent(std::vector<std::string>* trace) {
  trace->push_back("parent-begin");
  co_await Child(trace);
  trace->push_back("parent-end");
}

TEST_F(RoutineTest, NestedRoutineIsAwaited) {
  host()->StartCoroutine(Parent(&trace));
  EXPECT_EQ(trace, (std::vector<std::string>{"parent-begin", "child-begin"}));
  StepFrames(2);
  EXPECT_EQ(trace.back(), "child-end");
  Step();
  EXPECT_EQ(trace.back(), "parent-end");
}

Routine EndOfFrame(Engine* e, std::vector<std::string>* trace) {
  co_await WaitForEndOfFrame{};
  trace->push_back("eof@" + std::to_string(e->frameCount()));
}

TEST_F(RoutineTest, EndOfFrameResumesInTheSameFrame) {
  struct Starter : Component {
    std::vector<std::string>* trace;
    bool once = false;
    void Update() override {
      if (once) return;
      once = true;
      StartCoroutine(EndOfFrame(&Engine::Current(), trace));
    }
  };
  auto* s = GameObject::Create("s")->AddComponent<Starter>();
  s->trace = &trace;
  Step();
  EXPECT_EQ(trace, (std::vector<std::string>{"eof@1"}));
}

Routine Forever(int* count) {
  for (;;) {
    ++*count;
    co_await NextFrame{};
  }
}

TEST_F(RoutineTest, StoppedWithItsOwnerAndByHandle) {
  int a = 0, b = 0;
  Coroutine ca = host()->StartCoroutine(Forever(&a));
  auto* other = GameObject::Create("o")->AddComponent<Host>();
  other->StartCoroutine(Forever(&b));
  StepFrames(3);
  EXPECT_EQ(a, 4);
  host()->StopCoroutine(ca);
  Destroy(other->gameObject());
  StepFrames(3);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 5);  // the destroying frame still ran it once
  EXPECT_TRUE(ca.IsDone());
}

TEST_F(RoutineTest, DeactivationStopsRoutines) {
  int a = 0;
  host()->StartCoroutine(Forever(&a));
  host()->gameObject()->SetActive(false);
  StepFrames(3);
  EXPECT_EQ(a, 1);
}

Routine Throws(std::vector<std::string>* trace) {
  co_await NextFrame{};
  trace->push_back("before");
  throw std::runtime_error("routine failed");
}

TEST_F(RoutineTest, ExceptionIsLoggedAndEndsTheRoutine) {
  Coroutine c = host()->StartCoroutine(Throws(&trace));
  Step();
  EXPECT_TRUE(c.IsDone());
  EXPECT_TRUE(logs->Contains(LogType::Exception, "routine failed"));
}

Routine WaitFlag(bool* flag, std::vector<std::string>* trace) {
  co_await WaitUntil{[flag] { return *flag; }};
  trace->push_back("until");
  co_await WaitWhile{[flag] { return *flag; }};
  trace->push_back("while");
}

TEST_F(RoutineTest, WaitUntilAndWhile) {
  bool flag = false;
  host()->StartCoroutine(WaitFlag(&flag, &trace));
  StepFrames(2);
  EXPECT_TRUE(trace.empty());
  flag = true;
  Step();
  EXPECT_EQ(trace, (std::vector<std::string>{"until"}));
  Step();
  EXPECT_EQ(trace.size(), 1u);
  flag = false;
  Step();
  EXPECT_EQ(trace.back(), "while");
}

TEST_F(RoutineTest, CompletionHandlersThatThrowAreLoggedAndTheRestRun) {
  auto op = std::make_shared<ManualOp>();
  std::vector<std::string> ran;
  op->AddCompleted([&](AsyncOperation&) { ran.push_back("first"); });
  op->AddCompleted([](AsyncOperation&) { throw std::runtime_error("handler failed"); });
  op->AddCompleted([](AsyncOperation&) { throw 7; });
  op->AddCompleted([&](AsyncOperation&) { ran.push_back("last"); });
  host()->StartCoroutine(AwaitOp(op, &trace));
  EXPECT_NO_THROW(op->Finish());
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "last"}));
  EXPECT_TRUE(logs->Contains(LogType::Exception, "std::runtime_error: handler failed"));
  EXPECT_TRUE(logs->Contains(LogType::Exception, "unknown exception in a completion handler"));
  // Added once done, a handler runs at once: what it throws is logged there too.
  EXPECT_NO_THROW(op->AddCompleted([](AsyncOperation&) { throw std::runtime_error("late handler failed"); }));
  EXPECT_TRUE(logs->Contains(LogType::Exception, "late handler failed"));
  Step();
  EXPECT_EQ(trace, (std::vector<std::string>{"op"}));  // the routine awaiting it goes on
}

Routine WaitFor(std::function<bool()> condition, std::vector<std::string>* trace) {
  WaitUntil until{condition};
  co_await until;
  trace->push_back("past the condition");
}

TEST_F(RoutineTest, AWaitConditionThatThrowsEndsItsRoutineOnly) {
  struct Case {
    const char* name;
    std::function<bool()> condition;
    const char* logged;
  } cases[] = {
      {"std::exception", []() -> bool { throw std::runtime_error("condition failed"); },
       "std::runtime_error: condition failed"},
      {"not a std::exception", []() -> bool { throw 3; }, "unknown exception in a routine's wait condition"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs->Clear();
    int other = 0;
    Coroutine failing = host()->StartCoroutine(WaitFor(c.condition, &trace));
    Coroutine fine = host()->StartCoroutine(Forever(&other));
    EXPECT_NO_THROW(Step());
    EXPECT_TRUE(failing.IsDone());
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(logs->Count(c.logged), 1);
    Step();
    EXPECT_EQ(logs->Count(c.logged), 1);  // asked once, not every frame
    EXPECT_EQ(other, 3);
    host()->StopCoroutine(fine);
  }
}

TEST_F(RoutineTest, InactiveOwnerRefusesToStart) {
  host()->gameObject()->SetActive(false);
  int a = 0;
  Coroutine c = host()->StartCoroutine(Forever(&a));
  EXPECT_FALSE(c);
  EXPECT_EQ(a, 0);
  EXPECT_TRUE(logs->Contains(LogType::Error, "inactive"));
}

}  // namespace

namespace {

struct Waiter : Component {
  int frames = 0;
  bool finished = false;
  void Update() override { ++frames; }
  Routine WaitForName(std::string name) {
    // A named predicate capturing a string by value (see the note on WaitUntil).
    WaitUntil until{[name, this] { return frames >= 3 && name == "console"; }};
    co_await until;
    finished = true;
  }
};

TEST_F(RoutineTest, NamedPredicateCapturingAStringIsKeptIntact) {
  auto* w = GameObject::Create("w")->AddComponent<Waiter>();
  w->StartCoroutine(w->WaitForName("console"));
  StepFrames(2);
  EXPECT_FALSE(w->finished);
  StepFrames(2);
  EXPECT_TRUE(w->finished);
}

}  // namespace
