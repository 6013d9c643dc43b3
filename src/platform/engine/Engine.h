// Engine: owns the scene and runs the frame loop.
//
// One engine exists per process at a time (Engine::Current()). Tick() runs one frame:
//   1. time advances from the clock (scaled and unscaled frame time, real time, frame count)
//   2. Start of components added since the last frame
//   3. timed calls that are due (Invoke)
//   4. Update, then LateUpdate, of active and enabled components
//   5. resumable routines whose wait is over
//   6. web request completions, then log lines queued by other threads for main-thread listeners
//   7. routines waiting for the end of the frame
//   8. deferred destroys (OnDisable, OnDestroy, then the objects are gone and Refs read null)
// Whatever a callback of the frame throws (a component hook, a timed call, a routine or its wait
// condition, a network pump, a posted function, a completion handler) is logged as an exception
// and the frame goes on with the next callback: no throw leaves Tick().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/Clock.h"
#include "platform/engine/Routine.h"

namespace engine {

class Object;
class GameObject;
class Component;

class Engine {
 public:
  explicit Engine(std::shared_ptr<Clock> clock);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The engine of this process; aborts with a message when none exists.
  static Engine& Current();
  static Engine* TryCurrent();
  static bool IsMainThread();

  // Runs one frame.
  void Tick();
  // Runs frames until Application::Quit(), `maxFrames` frames or `maxSeconds` of real time,
  // aiming at `targetFps`: each frame starts at its time, and the rest of a frame's time goes to
  // transfers that become ready. `maxSeconds` is the run deadline for the run's length: blocking
  // waits inside a frame end there too (WebRequest::WaitUntilDone).
  void Run(int targetFps, int64_t maxFrames = -1, double maxSeconds = -1);

  // The deadline (steady clock) that blocking waits honour; none: no limit. Run sets it from
  // maxSeconds for its length.
  using RunClock = std::chrono::steady_clock;
  const std::optional<RunClock::time_point>& runDeadline() const { return runDeadline_; }
  void SetRunDeadline(std::optional<RunClock::time_point> deadline) { runDeadline_ = deadline; }
  // Whether the run limit was reached: Run stopped at its deadline, or a blocking wait was cut by it.
  bool runLimitReached() const { return runLimitReached_; }
  void NoteRunLimitReached() { runLimitReached_ = true; }

  // Time of the current frame.
  double time() const { return time_; }
  double unscaledTime() const { return unscaledTime_; }
  double deltaTime() const { return deltaTime_; }
  double unscaledDeltaTime() const { return unscaledDeltaTime_; }
  double realtimeSinceStartup() const;
  int64_t frameCount() const { return frameCount_; }
  float timeScale = 1.0f;

  // Scene.
  const std::string& activeSceneName() const { return sceneName_; }
  // Destroys every root object not marked to survive scene changes, then names the new scene.
  void LoadScene(const std::string& name);
  const std::vector<GameObject*>& roots() const { return roots_; }
  // Every live object, in creation order.
  std::vector<GameObject*> AllObjects() const;

  template <typename T>
  T* FindObjectOfType(bool includeInactive = false) const;
  template <typename T>
  std::vector<T*> FindObjectsOfType(bool includeInactive = false) const;
  GameObject* Find(const std::string& name) const;

  // Deferred destroy of an object or component (at the end of the frame).
  void Destroy(Object* obj);
  // Immediate destroy; not for use from within that object's own hooks.
  void DestroyImmediate(Object* obj);

  // Routines not bound to a component (run until done or stopped).
  Coroutine StartCoroutine(Routine routine, Component* owner = nullptr);
  void StopCoroutine(const Coroutine& c);
  void StopCoroutinesOf(Component* owner);

  // Timed calls.
  void Invoke(Component* owner, std::function<void()> fn, float delay, float repeat = -1);
  void CancelInvokes(Component* owner);
  bool IsInvoking(const Component* owner) const;

  // Hooks that other engine parts install: pumped in phase 6, waited on for the rest of each
  // frame's time (waitFor(seconds) sleeps up to seconds on activity and may advance what became
  // ready, but runs no completion handler), and run at shutdown (last added first).
  void AddNetworkPump(std::function<void()> pump, std::function<void(double)> waitFor);
  void AddShutdownHook(std::function<void()> hook);
  // Runs fn on the main thread in phase 6 of the next frame (safe from any thread).
  void PostToMainThread(std::function<void()> fn);

  bool quitRequested() const { return quitRequested_; }
  void RequestQuit() { quitRequested_ = true; }

  // Internal: used by GameObject and Component.
  void RegisterObject(std::unique_ptr<GameObject> go);
  void OnComponentAdded(Component* c);
  void QueueAwake(Component* c);
  void QueueStart(Component* c);
  bool awakeDeferred() const { return awakeDeferral_ > 0; }
  void BeginAwakeDeferral() { ++awakeDeferral_; }
  void EndAwakeDeferral();
  void MoveRoot(GameObject* go, int index);  // -1: last
  void AddRoot(GameObject* go);
  void RemoveRoot(GameObject* go);
  void CallHook(Component* c, void (Component::*hook)());

 private:
  struct TimedCall;
  struct Impl;
  void RunStartPhase();
  void RunInvokePhase();
  void RunRoutinePhase(bool endOfFrame);
  void RunDestroyPhase();
  void DestroyNow(Object* obj);
  void Resume(const std::shared_ptr<RoutineState>& s);

  std::shared_ptr<Clock> clock_;
  double startClock_ = 0;
  double lastClock_ = 0;
  double time_ = 0, unscaledTime_ = 0, deltaTime_ = 0, unscaledDeltaTime_ = 0;
  int64_t frameCount_ = 0;
  std::string sceneName_ = "Boot";
  bool quitRequested_ = false;
  std::optional<RunClock::time_point> runDeadline_;
  bool runLimitReached_ = false;
  int awakeDeferral_ = 0;
  std::vector<GameObject*> roots_;
  std::unique_ptr<Impl> impl_;
};

// Defers Awake/OnEnable of components added while it lives, so that a scene or prefab can be
// built and wired first; on leaving, they run in the order added.
class AwakeScope {
 public:
  AwakeScope() { Engine::Current().BeginAwakeDeferral(); }
  ~AwakeScope() { Engine::Current().EndAwakeDeferral(); }
  AwakeScope(const AwakeScope&) = delete;
  AwakeScope& operator=(const AwakeScope&) = delete;
};

// Scaled and real time of the current frame, as the components read it.
struct Time {
  static float time() { return static_cast<float>(Engine::Current().time()); }
  static double timeAsDouble() { return Engine::Current().time(); }
  static float deltaTime() { return static_cast<float>(Engine::Current().deltaTime()); }
  static float unscaledDeltaTime() { return static_cast<float>(Engine::Current().unscaledDeltaTime()); }
  static float unscaledTime() { return static_cast<float>(Engine::Current().unscaledTime()); }
  static float realtimeSinceStartup() { return static_cast<float>(Engine::Current().realtimeSinceStartup()); }
  static double realtimeSinceStartupAsDouble() { return Engine::Current().realtimeSinceStartup(); }
  static int64_t frameCount() { return Engine::Current().frameCount(); }
  static float timeScale() { return Engine::Current().timeScale; }
  static void SetTimeScale(float s) { Engine::Current().timeScale = s; }
};

// Destroys an object or component at the end of the frame.
void Destroy(Object* obj);
// Marks a root object (or the root of the given object) to survive scene changes.
void DontDestroyOnLoad(GameObject* go);

}  // namespace engine

#include "platform/engine/GameObject.h"

namespace engine {

template <typename T>
T* Engine::FindObjectOfType(bool includeInactive) const {
  for (GameObject* go : AllObjects()) {
    if (go->IsDestroyPending() || (!includeInactive && !go->activeInHierarchy())) continue;
    if (T* c = go->GetComponent<T>()) return c;
  }
  return nullptr;
}

template <typename T>
std::vector<T*> Engine::FindObjectsOfType(bool includeInactive) const {
  std::vector<T*> out;
  for (GameObject* go : AllObjects()) {
    if (go->IsDestroyPending() || (!includeInactive && !go->activeInHierarchy())) continue;
    for (T* c : go->GetComponents<T>()) out.push_back(c);
  }
  return out;
}

}  // namespace engine
