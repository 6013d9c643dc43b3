// Scene objects, component lifecycle order, deferred destroy, Ref handles, timed calls, and
// callbacks of the frame that throw.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/EngineFixture.h"
#include "platform/engine/Component.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Routine.h"
#include "platform/engine/Transform.h"

using namespace engine;

namespace {

std::vector<std::string>* g_events = nullptr;

class Recorder : public Component {
 public:
  std::string tag = "r";
  void Awake() override { Push("Awake"); }
  void OnEnable() override { Push("OnEnable"); }
  void Start() override { Push("Start"); }
  void Update() override { Push("Update"); }
  void OnDisable() override { Push("OnDisable"); }
  void OnDestroy() override { Push("OnDestroy"); }
  void Push(const std::string& e) {
    if (g_events) g_events->push_back(tag + ":" + e);
  }
};

class ChildRecorder : public Recorder {
 public:
  ChildRecorder() { tag = "child"; }
};

// Adds a second recorder from its own Update, once.
class Spawner : public Recorder {
 public:
  bool spawned = false;
  void Update() override {
    Recorder::Update();
    if (spawned) return;
    spawned = true;
    gameObject()->AddComponent<ChildRecorder>();
  }
};

class LifecycleTest : public testing_support::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    g_events = &events;
  }
  void TearDown() override {
    EngineFixture::TearDown();
    g_events = nullptr;
  }
  std::vector<std::string> events;
};

TEST_F(LifecycleTest, AwakeAndOnEnableAtAddStartBeforeFirstUpdate) {
  auto* go = GameObject::Create("a");
  go->AddComponent<Recorder>();
  EXPECT_EQ(events, (std::vector<std::string>{"r:Awake", "r:OnEnable"}));
  Step();
  Step();
  EXPECT_EQ(events, (std::vector<std::string>{"r:Awake", "r:OnEnable", "r:Start", "r:Update", "r:Update"}));
}

TEST_F(LifecycleTest, AwakeScopeDefersUntilTheSceneIsWired) {
  Recorder* r = nullptr;
  {
    AwakeScope scope;
    r = GameObject::Create("a")->AddComponent<Recorder>();
    r->tag = "wired";  // set before Awake runs
    EXPECT_TRUE(events.empty());
  }
  EXPECT_EQ(events, (std::vector<std::string>{"wired:Awake", "wired:OnEnable"}));
}

TEST_F(LifecycleTest, ComponentAddedDuringUpdateStartsNextFrame) {
  GameObject::Create("a")->AddComponent<Spawner>()->tag = "s";
  events.clear();

  Step();  // s: Start, Update (adds child: Awake, OnEnable)
  EXPECT_EQ(events, (std::vector<std::string>{"s:Start", "s:Update", "child:Awake", "child:OnEnable"}));
  events.clear();
  Step();
  EXPECT_EQ(events, (std::vector<std::string>{"child:Start", "s:Update", "child:Update"}));
}

TEST_F(LifecycleTest, DestroyIsDeferredToEndOfFrameAndRefsReadNull) {
  auto* go = GameObject::Create("a");
  auto* r = go->AddComponent<Recorder>();
  Ref<Recorder> ref(r);
  Ref<GameObject> goRef(go);
  Step();
  events.clear();
  Destroy(go);
  EXPECT_TRUE(ref);  // still there until the frame ends
  EXPECT_TRUE(events.empty());
  Step();
  EXPECT_EQ(events, (std::vector<std::string>{"r:Update", "r:OnDisable", "r:OnDestroy"}));
  EXPECT_FALSE(ref);
  EXPECT_TRUE(ref == nullptr);
  EXPECT_TRUE(goRef == nullptr);
  EXPECT_EQ(engine->FindObjectOfType<Recorder>(), nullptr);
}

TEST_F(LifecycleTest, DestroyingParentTakesChildren) {
  auto* parent = GameObject::Create("p");
  auto* child = GameObject::Create("c");
  child->transform()->SetParent(parent->transform());
  Ref<GameObject> childRef(child);
  child->AddComponent<Recorder>()->tag = "c";
  Destroy(parent);
  Step();
  EXPECT_FALSE(childRef);
  EXPECT_TRUE(engine->roots().empty());
}

TEST_F(LifecycleTest, InactiveObjectDefersAwakeUntilActivated) {
  auto* go = GameObject::Create("a");
  go->SetActive(false);
  go->AddComponent<Recorder>();
  Step();
  EXPECT_TRUE(events.empty());
  go->SetActive(true);
  EXPECT_EQ(events, (std::vector<std::string>{"r:Awake", "r:OnEnable"}));
  go->SetActive(false);
  EXPECT_EQ(events.back(), "r:OnDisable");
  Step();
  EXPECT_EQ(events.back(), "r:OnDisable");  // no Start or Update while inactive
  EXPECT_EQ(engine->FindObjectOfType<Recorder>(), nullptr);
  EXPECT_NE(engine->FindObjectOfType<Recorder>(true), nullptr);
}

TEST_F(LifecycleTest, DisabledComponentSkipsUpdate) {
  auto* r = GameObject::Create("a")->AddComponent<Recorder>();
  Step();
  events.clear();
  r->SetEnabled(false);
  Step();
  EXPECT_EQ(events, (std::vector<std::string>{"r:OnDisable"}));
}

TEST_F(LifecycleTest, LoadSceneKeepsSurvivors) {
  auto* keep = GameObject::Create("keep");
  DontDestroyOnLoad(keep);
  Ref<GameObject> gone(GameObject::Create("gone"));
  engine->LoadScene("Next");
  Step();
  EXPECT_FALSE(gone);
  EXPECT_EQ(engine->roots().size(), 1u);
  EXPECT_EQ(engine->activeSceneName(), "Next");
}

TEST_F(LifecycleTest, ExceptionInHookIsLoggedAndFrameGoesOn) {
  struct Thrower : Component {
    int updates = 0;
    void Update() override {
      ++updates;
      throw std::runtime_error("boom");
    }
  };
  auto* t = GameObject::Create("t")->AddComponent<Thrower>();
  Step();
  Step();
  EXPECT_EQ(t->updates, 2);
  EXPECT_TRUE(logs->Contains(LogType::Exception, "boom"));
}

// What a callback throws: a std::exception with a message, or anything else.
struct Throw {
  const char* name;
  bool standard;
  // A callback that throws; `what` is the message of a std::exception.
  std::function<void()> Raiser(std::string what) const {
    bool isStd = standard;
    return [isStd, what] {
      if (isStd) throw std::runtime_error(what);
      throw 42;
    };
  }
  // The line logged for it, thrown where the frame loop calls it `where`.
  std::string Logged(const std::string& where, const std::string& what) const {
    return standard ? "std::runtime_error: " + what : "unknown exception in " + where;
  }
};

const Throw kThrows[] = {{"std::exception", true}, {"not a std::exception", false}};

Routine AtEndOfFrame(std::vector<std::string>* events) {
  co_await WaitForEndOfFrame{};
  events->push_back("end of frame");
}

TEST_F(LifecycleTest, APostedFunctionThatThrowsNeitherLosesTheBatchNorEndsTheFrame) {
  for (const Throw& t : kThrows) {
    SCOPED_TRACE(t.name);
    events.clear();
    logs->Clear();
    auto* host = GameObject::Create("host")->AddComponent<Recorder>();
    host->tag = "doomed";
    host->StartCoroutine(AtEndOfFrame(&events));
    Destroy(host->gameObject());
    events.clear();
    engine->PostToMainThread([&] { events.push_back("first"); });
    engine->PostToMainThread(t.Raiser("posted"));
    engine->PostToMainThread([&] { events.push_back("after the throw"); });
    EXPECT_NO_THROW(Step());
    EXPECT_EQ(events, (std::vector<std::string>{"doomed:Start", "doomed:Update", "first", "after the throw",
                                                "end of frame", "doomed:OnDisable", "doomed:OnDestroy"}));
    EXPECT_EQ(logs->Count(t.Logged("a posted function", "posted")), 1);
    EXPECT_TRUE(logs->Contains(LogType::Exception, t.Logged("a posted function", "posted")));
    engine->PostToMainThread([&] { events.push_back("next frame"); });
    Step();
    EXPECT_EQ(events.back(), "next frame");
  }
}

TEST_F(LifecycleTest, TimedCallsPumpsAndShutdownHooksThatThrowAreLogged) {
  for (const Throw& t : kThrows) {
    SCOPED_TRACE(t.name);
    logs->Clear();
    auto* c = GameObject::Create("a")->AddComponent<Recorder>();
    int repeats = 0, later = 0, pumped = 0, posted = 0;
    auto timed = t.Raiser("timed");
    c->InvokeRepeating(
        [&] {
          ++repeats;
          timed();
        },
        0.1f, 0.1f);
    c->Invoke([&] { ++later; }, 0.1f);
    engine->AddNetworkPump(t.Raiser("pump"), nullptr);
    engine->AddNetworkPump([&] { ++pumped; }, nullptr);
    engine->PostToMainThread([&] { ++posted; });
    EXPECT_NO_THROW(StepFrames(3, 0.1));
    EXPECT_EQ(repeats, 3);  // still repeating
    EXPECT_EQ(later, 1);
    EXPECT_EQ(pumped, 3);
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(logs->Count(t.Logged("a timed call", "timed")), 3);
    EXPECT_EQ(logs->Count(t.Logged("a network pump", "pump")), 3);

    bool earlierHookRan = false;
    engine->AddShutdownHook([&] { earlierHookRan = true; });
    engine->AddShutdownHook(t.Raiser("hook"));  // runs first: last added first
    EXPECT_NO_THROW(RestartEngine());
    EXPECT_TRUE(earlierHookRan);
    EXPECT_EQ(logs->Count(t.Logged("a shutdown hook", "hook")), 1);
  }
}

TEST_F(LifecycleTest, InvokeFiresAtTheFirstFrameReachingItsTime) {
  auto* c = GameObject::Create("a")->AddComponent<Recorder>();
  int calls = 0;
  c->Invoke([&] { ++calls; }, 0.1f);
  Step(0.05);
  EXPECT_EQ(calls, 0);
  Step(0.04);
  EXPECT_EQ(calls, 0);
  Step(0.02);
  EXPECT_EQ(calls, 1);
  StepFrames(10, 0.1);
  EXPECT_EQ(calls, 1);
}

TEST_F(LifecycleTest, InvokeRepeatingAndCancel) {
  auto* c = GameObject::Create("a")->AddComponent<Recorder>();
  int calls = 0;
  c->InvokeRepeating([&] { ++calls; }, 0.1f, 0.1f);
  StepFrames(5, 0.1);
  EXPECT_EQ(calls, 5);
  c->CancelInvoke();
  StepFrames(5, 0.1);
  EXPECT_EQ(calls, 5);
  EXPECT_FALSE(c->IsInvoking());
}

TEST_F(LifecycleTest, InvokeOfDestroyedOwnerNeverRuns) {
  auto* c = GameObject::Create("a")->AddComponent<Recorder>();
  int calls = 0;
  c->Invoke([&] { ++calls; }, 0.1f);
  Destroy(c->gameObject());
  Step(0.01);  // the destroy is carried out at the end of this frame
  StepFrames(5, 0.1);
  EXPECT_EQ(calls, 0);
}

// Schedules a timed call on itself from its OnDisable or OnDestroy; the call touches the
// component, so running it after the destroy reads freed memory.
int g_lateCalls = 0;
class LateScheduler : public Component {
 public:
  bool inOnDisable = false;
  bool repeating = false;
  int fired = 0;
  void OnDisable() override {
    if (inOnDisable) Schedule();
  }
  void OnDestroy() override {
    if (!inOnDisable) Schedule();
  }
  void Schedule() {
    auto fn = [this] {
      ++g_lateCalls;
      ++fired;
    };
    if (repeating) {
      InvokeRepeating(fn, 0.1f, 0.1f);
    } else {
      Invoke(fn, 0.1f);
    }
  }
};

// Schedules a call on a sibling from its OnDestroy, after or before the sibling itself went.
class SiblingScheduler : public Component {
 public:
  LateScheduler* sibling = nullptr;
  void OnDestroy() override {
    sibling->Invoke(
        [s = sibling] {
          ++g_lateCalls;
          ++s->fired;
        },
        0.1f);
  }
};

TEST_F(LifecycleTest, ACallScheduledWhileItsOwnerIsDestroyedNeverRuns) {
  enum class How { DestroyObject, DestroyComponent, DestroyImmediateObject, DestroyImmediateComponent };
  struct Case {
    const char* name;
    How how;
    bool inOnDisable;
    bool repeating;
  };
  const Case cases[] = {
      {"Destroy(object), Invoke in OnDestroy", How::DestroyObject, false, false},
      {"Destroy(object), InvokeRepeating in OnDisable", How::DestroyObject, true, true},
      {"Destroy(component), Invoke in OnDisable", How::DestroyComponent, true, false},
      {"Destroy(component), InvokeRepeating in OnDestroy", How::DestroyComponent, false, true},
      {"DestroyImmediate(object), Invoke in OnDestroy", How::DestroyImmediateObject, false, false},
      {"DestroyImmediate(object), InvokeRepeating in OnDisable", How::DestroyImmediateObject, true, true},
      {"DestroyImmediate(component), Invoke in OnDisable", How::DestroyImmediateComponent, true, false},
      {"DestroyImmediate(component), InvokeRepeating in OnDestroy", How::DestroyImmediateComponent, false, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    g_lateCalls = 0;
    auto* go = GameObject::Create("late");
    auto* c = go->AddComponent<LateScheduler>();
    c->inOnDisable = tc.inOnDisable;
    c->repeating = tc.repeating;
    Step(0.01);
    switch (tc.how) {
      case How::DestroyObject: Destroy(go); break;
      case How::DestroyComponent: Destroy(c); break;
      case How::DestroyImmediateObject: engine->DestroyImmediate(go); break;
      case How::DestroyImmediateComponent: engine->DestroyImmediate(c); break;
    }
    StepFrames(5, 0.1);
    EXPECT_EQ(g_lateCalls, 0);
    if (tc.how == How::DestroyComponent || tc.how == How::DestroyImmediateComponent) engine->DestroyImmediate(go);
  }
}

TEST_F(LifecycleTest, ACallScheduledOnASiblingDuringTheObjectsDestroyNeverRuns) {
  // Either order: the sibling went before the scheduling hook ran, or goes after it.
  for (bool siblingFirst : {true, false}) {
    SCOPED_TRACE(siblingFirst ? "sibling went first" : "sibling goes after");
    g_lateCalls = 0;
    auto* go = GameObject::Create("late");
    LateScheduler* sibling = nullptr;
    SiblingScheduler* scheduler = nullptr;
    if (siblingFirst) {
      sibling = go->AddComponent<LateScheduler>();
      scheduler = go->AddComponent<SiblingScheduler>();
    } else {
      scheduler = go->AddComponent<SiblingScheduler>();
      sibling = go->AddComponent<LateScheduler>();
    }
    sibling->inOnDisable = true;  // schedules nothing from OnDestroy
    scheduler->sibling = sibling;
    Step(0.01);
    Destroy(go);
    StepFrames(5, 0.1);
    EXPECT_EQ(g_lateCalls, 0);
  }
}

TEST_F(LifecycleTest, TimeScaleAffectsScaledTimeOnly) {
  engine->timeScale = 0.5f;
  Step(0.2);
  EXPECT_NEAR(engine->deltaTime(), 0.1, 1e-9);
  EXPECT_NEAR(engine->unscaledDeltaTime(), 0.2, 1e-9);
  EXPECT_NEAR(engine->realtimeSinceStartup(), 0.2, 1e-9);
  EXPECT_EQ(engine->frameCount(), 1);
}

TEST_F(LifecycleTest, SiblingOrderAndFind) {
  auto* p = GameObject::Create("p");
  auto* a = GameObject::Create("a");
  auto* b = GameObject::Create("b");
  a->transform()->SetParent(p->transform());
  b->transform()->SetParent(p->transform());
  EXPECT_EQ(p->transform()->GetChild(0), a->transform());
  a->transform()->SetAsLastSibling();
  EXPECT_EQ(p->transform()->GetChild(0), b->transform());
  EXPECT_EQ(a->transform()->GetSiblingIndex(), 1);
  EXPECT_EQ(p->transform()->Find("a"), a->transform());
  EXPECT_EQ(engine->Find("b"), b);
}

TEST_F(LifecycleTest, SendMessageReachesHandlingComponents) {
  struct Receiver : Component {
    std::string got;
    bool OnMessage(const std::string& m, const std::string& arg) override {
      if (m != "OnLog") return false;
      got = arg;
      return true;
    }
  };
  auto* go = GameObject::Create("Console");
  auto* r = go->AddComponent<Receiver>();
  EXPECT_TRUE(go->SendMessage("OnLog", "line"));
  EXPECT_EQ(r->got, "line");
  EXPECT_FALSE(go->SendMessage("Other"));
}

}  // namespace
