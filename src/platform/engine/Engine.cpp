// Engine: object registry, frame phases, routines, timed calls and deferred destroys.
#include "platform/engine/Engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "platform/engine/Application.h"
#include "platform/engine/Component.h"
#include "platform/engine/Debug.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Transform.h"

namespace engine {

namespace {
// Drives the scene: Engine owns the game objects, and each Tick starts new components, fires due
// timed calls, updates behaviours, resumes routines, runs work posted by other threads and then
// carries out queued destroys. Removal has stages: Destroy marks and queues, DestroyNow runs the
// hooks and moves ownership to the graveyard, and the memory is freed later, at the end of the
// Tick when one is running. The main phases walk copied or moved-out lists, because the code they
// call may add or remove entries. Only the posted queue has a lock; the other lists belong to the
// main thread.
std::atomic<Engine*> g_current{nullptr};
// Set by the Engine constructor: the thread that creates the Engine becomes the main thread.
std::atomic<std::thread::id> g_mainThread{};
}  // namespace

// A scheduled call. The owner pointer serves as a key for cancelling; whether the owner still
// lives is decided through live.
struct Engine::TimedCall {
  Component* owner;
  std::weak_ptr<detail::Liveness> live;  // the owner's; a call whose owner has died never runs
  std::function<void()> fn;
  // In scaled time, compared with time_. At a timeScale of 0.5, a delay of 2 takes about 4 real
  // seconds.
  double due;
  // Period in scaled seconds, or -1 for a call that runs once.
  double repeat;
  // Identifies the call while the vector shifts, which an index or iterator could not do.
  uint64_t id;
};

struct Engine::Impl {
  std::vector<std::unique_ptr<GameObject>> objects;  // creation order
  std::vector<Component*> behaviours;                // creation order, transforms excluded
  std::vector<Component*> pendingAwake;
  std::vector<Component*> pendingStart;
  std::vector<TimedCall> timed;
  uint64_t nextTimedId = 1;
  std::vector<std::shared_ptr<RoutineState>> routines;
  // Non-owning; the objects stay in objects or in their game object's component list until
  // DestroyNow moves them.
  std::vector<Object*> destroyQueue;
  // Owns what DestroyNow removed, so that raw pointers in lists copied earlier in the frame still
  // point at valid memory.
  std::vector<std::unique_ptr<Object>> graveyard;
  std::vector<std::function<void()>> pumps;
  std::vector<std::function<void(double)>> waiters;
  std::vector<std::function<void()>> shutdownHooks;
  std::mutex postMutex;
  std::vector<std::function<void()>> posted;
  // True while Tick runs; DestroyImmediate reads it to decide whether the graveyard can be emptied
  // at once.
  bool inTick = false;
};

Engine::Engine(std::shared_ptr<Clock> clock) : clock_(std::move(clock)), impl_(std::make_unique<Impl>()) {
  Engine* expected = nullptr;
  if (!g_current.compare_exchange_strong(expected, this)) {
    std::fprintf(stderr, "engine: a second Engine was created while one exists\n");
    std::abort();
  }
  g_mainThread.store(std::this_thread::get_id());
  // Both start at the same reading, so the first Tick's delta covers the time since construction.
  startClock_ = lastClock_ = clock_->Now();
}

Engine::~Engine() {
  // Hooks run in reverse order of registration and before the teardown, while the scene still
  // exists.
  for (auto it = impl_->shutdownHooks.rbegin(); it != impl_->shutdownHooks.rend(); ++it)
    CallGuarded("a shutdown hook", *it);
  // Tear the scene down: every object gets its OnDisable/OnDestroy.
  while (!roots_.empty()) DestroyNow(roots_.back());
  impl_->routines.clear();
  impl_->graveyard.clear();
  impl_->objects.clear();
  // Cleared last, because the hooks and destructors that run above may still call
  // Engine::Current().
  g_current.store(nullptr);
}

Engine& Engine::Current() {
  Engine* e = g_current.load(std::memory_order_acquire);
  if (!e) {
    std::fprintf(stderr, "engine: no Engine exists (create one before using scene objects)\n");
    std::abort();
  }
  return *e;
}

Engine* Engine::TryCurrent() { return g_current.load(std::memory_order_acquire); }

bool Engine::IsMainThread() {
  // Without an Engine every thread counts as the main one. Debug then calls its main-thread
  // listeners directly, as no Tick would come to drain the queue.
  if (!g_current.load(std::memory_order_acquire)) return true;
  return g_mainThread.load() == std::this_thread::get_id();
}

double Engine::realtimeSinceStartup() const { return clock_->Now() - startClock_; }

// An exception from a hook is logged and swallowed, so the phase goes on with the next component.
void Engine::CallHook(Component* c, void (Component::*hook)()) {
  CallGuarded("a component hook", [&] { (c->*hook)(); });
}

// ---------------------------------------------------------------------------------------------
// Objects

void Engine::RegisterObject(std::unique_ptr<GameObject> go) { impl_->objects.push_back(std::move(go)); }

void Engine::OnComponentAdded(Component* c) { impl_->behaviours.push_back(c); }

void Engine::QueueAwake(Component* c) { impl_->pendingAwake.push_back(c); }

// startQueued_ prevents a second entry while one is waiting. RunStartPhase clears it, so a
// component that was inactive then can be queued again.
void Engine::QueueStart(Component* c) {
  if (c->started_ || c->startQueued_) return;
  c->startQueued_ = true;
  impl_->pendingStart.push_back(c);
}

void Engine::EndAwakeDeferral() {
  // Deferrals nest: with two open, the first call goes from 2 to 1 and returns, and the second
  // reaches 0 and runs the queue.
  if (--awakeDeferral_ > 0) return;
  // Components queued while deferred run Awake then OnEnable in the order they were added.
  while (!impl_->pendingAwake.empty()) {
    // Moved out because an Awake hook may queue more components; the enclosing loop picks those up
    // in another round.
    auto pending = std::move(impl_->pendingAwake);
    impl_->pendingAwake.clear();
    for (Component* c : pending) {
      if (c->IsDestroyPending() || c->awakened_ || !c->gameObject_->activeInHierarchy()) continue;
      // Set before the hook, so a nested pass, or an Awake that throws, does not lead to a second
      // Awake.
      c->awakened_ = true;
      CallHook(c, &Component::Awake);
      // Checked anew because Awake itself may have disabled, deactivated or destroyed the
      // component.
      if (c->enabled_ && !c->enabledCalled_ && c->gameObject_->activeInHierarchy() && !c->IsDestroyPending()) {
        c->enabledCalled_ = true;
        CallHook(c, &Component::OnEnable);
      }
      // Queued even when disabled; RunStartPhase makes the final check.
      QueueStart(c);
    }
  }
}

void Engine::AddRoot(GameObject* go) {
  if (std::find(roots_.begin(), roots_.end(), go) == roots_.end()) roots_.push_back(go);
}

void Engine::RemoveRoot(GameObject* go) { roots_.erase(std::remove(roots_.begin(), roots_.end(), go), roots_.end()); }

// The index applies to the list without go. With roots A, B, C, moving A to 2 first leaves B, C
// and then gives B, C, A. A negative or too large index means the end.
void Engine::MoveRoot(GameObject* go, int index) {
  RemoveRoot(go);
  if (index < 0 || index > static_cast<int>(roots_.size())) index = static_cast<int>(roots_.size());
  roots_.insert(roots_.begin() + index, go);
}

std::vector<GameObject*> Engine::AllObjects() const {
  std::vector<GameObject*> out;
  out.reserve(impl_->objects.size());
  for (auto& o : impl_->objects) out.push_back(o.get());
  return out;
}

// Returns the earliest created match; inactive objects and those waiting to be destroyed are
// passed over.
GameObject* Engine::Find(const std::string& name) const {
  for (auto& o : impl_->objects)
    if (!o->IsDestroyPending() && o->activeInHierarchy() && o->name == name) return o.get();
  return nullptr;
}

void Engine::LoadScene(const std::string& name) {
  std::vector<GameObject*> doomed;
  for (GameObject* r : roots_)
    if (!r->dontDestroyOnLoad) doomed.push_back(r);
  // Only queued here: the old roots remain until the next destroy phase.
  for (GameObject* r : doomed) Destroy(r);
  sceneName_ = name;
}

void Engine::Destroy(Object* obj) {
  // Ignores null, already queued and dead objects, so repeated calls leave one queue entry.
  if (!obj || obj->destroyPending_ || !obj->liveness()->object) return;
  if (dynamic_cast<Transform*>(obj)) {
    Debug::LogError("Destroying the transform component is not permitted; destroy the object instead");
    return;
  }
  obj->destroyPending_ = true;
  impl_->destroyQueue.push_back(obj);
}

void Engine::DestroyImmediate(Object* obj) {
  if (!obj || !obj->liveness()->object) return;
  DestroyNow(obj);
  // During a Tick the phases may still hold raw pointers to the object, so freeing waits until the
  // frame ends.
  if (!impl_->inTick) impl_->graveyard.clear();
}

// Runs the teardown hooks, marks the object dead and moves its ownership to the graveyard without
// freeing it. An object already dead is left alone.
void Engine::DestroyNow(Object* obj) {
  if (!obj->liveness()->object) return;
  auto dropComponent = [this](Component* c) {
    // Routines and timed calls go first, so none of those existing now can outlive the component.
    StopCoroutinesOf(c);
    CancelInvokes(c);
    c->destroyPending_ = true;
    if (c->enabledCalled_) {
      // Cleared before the hook, so a nested teardown does not call OnDisable again.
      c->enabledCalled_ = false;
      CallHook(c, &Component::OnDisable);
    }
    // A component that never had Awake gets no OnDestroy.
    if (c->awakened_) CallHook(c, &Component::OnDestroy);
    // The hooks may have scheduled calls of their own (or of a sibling that already went).
    CancelInvokes(c);
    auto& b = impl_->behaviours;
    b.erase(std::remove(b.begin(), b.end(), c), b.end());
    auto& s = impl_->pendingStart;
    s.erase(std::remove(s.begin(), s.end(), c), s.end());
    auto& a = impl_->pendingAwake;
    a.erase(std::remove(a.begin(), a.end(), c), a.end());
    // Last, so the component still counts as live in its own hooks. From here on, Invoke refuses
    // it.
    c->MarkDead();
  };

  if (auto* go = dynamic_cast<GameObject*>(obj)) {
    std::vector<GameObject*> tree;
    go->CollectSubtree(tree, true);
    // Hooks run for the whole subtree before any of its game objects is marked dead or moved, so a
    // hook can still reach the objects around it.
    for (GameObject* g : tree) {
      g->destroyPending_ = true;
      for (auto& c : g->components_) dropComponent(c.get());
    }
    go->transform_->DetachFromParent();
    for (GameObject* g : tree) {
      g->MarkDead();
      auto& objs = impl_->objects;
      auto it = std::find_if(objs.begin(), objs.end(), [g](auto& p) { return p.get() == g; });
      if (it != objs.end()) {
        // The components stay inside their game object, so their memory lasts as long as its own.
        impl_->graveyard.push_back(std::move(*it));
        objs.erase(it);
      }
    }
    return;
  }
  if (auto* c = dynamic_cast<Component*>(obj)) {
    dropComponent(c);
    GameObject* go = c->gameObject_;
    auto& comps = go->components_;
    auto it = std::find_if(comps.begin(), comps.end(), [c](auto& p) { return p.get() == c; });
    if (it != comps.end()) {
      impl_->graveyard.push_back(std::move(*it));
      comps.erase(it);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Routines

Coroutine Engine::StartCoroutine(Routine routine, Component* owner) {
  if (!routine) return {};
  // A null owner is allowed; such a routine is not tied to the destruction of a component.
  if (owner && (owner->IsDestroyPending() || !owner->gameObject() || !owner->gameObject()->activeInHierarchy())) {
    Debug::LogError(
        fmt::format("Coroutine couldn't be started because the game object '{}' is inactive!", owner->name()));
    return {};
  }
  auto s = std::make_shared<RoutineState>();
  // The state takes over the coroutine frame, and Resume or StopCoroutine destroys it.
  s->handle = routine.Release();
  s->handle.promise().state = s.get();
  s->owner = owner;
  // Listed before the first Resume, so if the routine's opening steps destroy its owner,
  // StopCoroutinesOf can find it.
  impl_->routines.push_back(s);
  Resume(s);
  return Coroutine(s);
}

// Runs the routine to its next suspension, then settles its end: an error, normal completion and a
// stop requested meanwhile all destroy the frame here. The emptied handle guards against
// destroying it twice.
void Engine::Resume(const std::shared_ptr<RoutineState>& s) {
  s->wait = {};
  s->running = true;
  s->handle.resume();
  s->running = false;
  auto& promise = s->handle.promise();
  if (promise.error) {
    auto err = promise.error;
    promise.error = nullptr;
    Debug::LogException(err);
    s->done = true;
  }
  if (s->handle.done() || s->stopRequested) s->done = true;
  if (s->done && s->handle) {
    s->handle.destroy();
    s->handle = {};
  }
}

void Engine::StopCoroutine(const Coroutine& c) {
  auto s = c.state();
  if (!s || s->done) return;
  // A coroutine frame may be destroyed only while suspended. A routine that stops itself therefore
  // runs on to its next suspension, where Resume ends it.
  if (s->running) {
    s->stopRequested = true;
    return;
  }
  s->done = true;
  if (s->handle) {
    s->handle.destroy();
    s->handle = {};
  }
}

void Engine::StopCoroutinesOf(Component* owner) {
  // A copy, since destroying a frame runs the destructors of its locals, and these may start
  // routines and grow the list.
  auto list = impl_->routines;
  for (auto& s : list)
    if (s->owner == owner) StopCoroutine(Coroutine(s));
}

void Engine::RunRoutinePhase(bool endOfFrame) {
  // Routines started during this pass have already had their first Resume and are not visited
  // until a later pass.
  auto list = impl_->routines;
  for (auto& s : list) {
    if (s->done || s->running) continue;
    const RoutineWait& w = s->wait;
    bool ready = false;
    if (endOfFrame) {
      // No frame comparison here, so a routine that begins this wait earlier in a frame resumes at
      // the end of that same frame.
      ready = w.kind == RoutineWait::Kind::EndOfFrame;
    } else {
      switch (w.kind) {
        case RoutineWait::Kind::None:
        // With w.frame at 10, the wait is over from frame 11 on, which prevents a second resume in
        // the same frame.
        case RoutineWait::Kind::NextFrame: ready = frameCount_ > w.frame; break;
        case RoutineWait::Kind::ScaledSeconds: ready = frameCount_ > w.frame && time_ >= w.until; break;
        case RoutineWait::Kind::RealSeconds: ready = frameCount_ > w.frame && realtimeSinceStartup() >= w.until; break;
        case RoutineWait::Kind::Predicate:
          // A wait condition that throws ends its routine, as a throw from the routine's body does.
          if (frameCount_ > w.frame &&
              !CallGuarded("a routine's wait condition", [&] { ready = !w.ready || w.ready(); })) {
            StopCoroutine(Coroutine(s));
            continue;
          }
          break;
        case RoutineWait::Kind::EndOfFrame: ready = false; break;
      }
    }
    // Checked again because the wait condition may itself have stopped the routine.
    if (ready && !s->done) Resume(s);
  }
  auto& r = impl_->routines;
  // Finished states are swept only here, so StopCoroutine need not alter the list while someone
  // walks it.
  r.erase(std::remove_if(r.begin(), r.end(), [](auto& s) { return s->done; }), r.end());
}

// ---------------------------------------------------------------------------------------------
// Timed calls

void Engine::Invoke(Component* owner, std::function<void()> fn, float delay, float repeat) {
  // A component that is gone (or going) never gets a call it asked for after its hooks ran.
  if (!owner || !owner->liveness()->object) return;
  impl_->timed.push_back({owner, owner->liveness(), std::move(fn), time_ + FloatSeconds(delay),
                          repeat > 0 ? FloatSeconds(repeat) : -1.0, impl_->nextTimedId++});
}

void Engine::CancelInvokes(Component* owner) {
  auto& t = impl_->timed;
  t.erase(std::remove_if(t.begin(), t.end(), [owner](auto& c) { return c.owner == owner; }), t.end());
}

bool Engine::IsInvoking(const Component* owner) const {
  return std::any_of(impl_->timed.begin(), impl_->timed.end(), [owner](auto& c) { return c.owner == owner; });
}

void Engine::RunInvokePhase() {
  // Ids are gathered first because the calls may schedule or cancel others. A call added during
  // this phase waits for a later frame, even with zero delay.
  std::vector<uint64_t> due;
  for (auto& c : impl_->timed)
    if (c.due <= time_) due.push_back(c.id);
  for (uint64_t id : due) {
    auto& t = impl_->timed;
    auto it = std::find_if(t.begin(), t.end(), [id](auto& c) { return c.id == id; });
    if (it == t.end()) continue;  // cancelled by an earlier call
    auto live = it->live.lock();
    if (!live || !live->object) {
      t.erase(it);  // its owner died (a call scheduled past its destroy)
      continue;
    }
    // Copied because the call may change the timed list and so destroy or move the stored
    // function.
    std::function<void()> fn = it->fn;
    if (it->repeat > 0) {
      // Advances from the due time, not from now, so the rhythm does not drift. Due at 12.0 with a
      // period of 0.5 and time_ at 13.2, it runs once and becomes due at 12.5; later frames catch
      // up one run at a time.
      it->due += it->repeat;
    } else {
      t.erase(it);
    }
    CallGuarded("a timed call", fn);
  }
}

// ---------------------------------------------------------------------------------------------
// Frame

void Engine::RunStartPhase() {
  // Taken out first: components queued by a Start hook wait for the next frame.
  auto pending = std::move(impl_->pendingStart);
  impl_->pendingStart.clear();
  for (Component* c : pending) {
    c->startQueued_ = false;
    if (c->started_ || c->IsDestroyPending() || !c->awakened_) continue;
    if (!c->isActiveAndEnabled()) continue;  // queued again when it becomes active
    // Set before the hook, so a Start that throws is not tried again.
    c->started_ = true;
    CallHook(c, &Component::Start);
  }
}

void Engine::RunDestroyPhase() {
  int guard = 0;
  // Objects destroyed by OnDestroy hooks are handled in another pass of the same frame. The cap of
  // 1000 passes keeps hooks that go on queuing from hanging it.
  while (!impl_->destroyQueue.empty() && guard++ < 1000) {
    auto queue = std::move(impl_->destroyQueue);
    impl_->destroyQueue.clear();
    for (Object* o : queue) {
      // Objects that went with a parent earlier in this pass are already dead (still in memory).
      if (o->liveness()->object) DestroyNow(o);
    }
  }
}

void Engine::Tick() {
  impl_->inTick = true;
  double now = clock_->Now();
  // A clock that steps backwards gives a delta of 0, not negative time.
  unscaledDeltaTime_ = std::max(0.0, now - lastClock_);
  lastClock_ = now;
  // A real delta of 0.02 at timeScale 0.5 gives 0.01. At 0, timed calls and scaled waits stand
  // still while Update keeps running.
  deltaTime_ = unscaledDeltaTime_ * timeScale;
  unscaledTime_ += unscaledDeltaTime_;
  time_ += deltaTime_;
  // Raised before the phases, so waits stamped with the previous frame number can end in this one.
  ++frameCount_;

  RunStartPhase();
  RunInvokePhase();
  {
    // The copy serves both loops: LateUpdate starts only after the whole Update pass, and a
    // component added meanwhile joins next frame.
    auto list = impl_->behaviours;
    for (Component* c : list)
      if (c->started_ && c->isActiveAndEnabled()) CallHook(c, &Component::Update);
    for (Component* c : list)
      if (c->started_ && c->isActiveAndEnabled()) CallHook(c, &Component::LateUpdate);
  }
  RunRoutinePhase(false);
  for (auto& pump : impl_->pumps) CallGuarded("a network pump", pump);
  Debug::DispatchMainThread();
  {
    std::vector<std::function<void()>> posted;
    {
      std::lock_guard lock(impl_->postMutex);
      // Swapped out so the functions run without the lock. One that posts again does not deadlock,
      // and its new function runs next frame.
      posted.swap(impl_->posted);
    }
    // One throwing function neither loses the rest of the batch nor ends the frame.
    for (auto& fn : posted) CallGuarded("a posted function", fn);
  }
  RunRoutinePhase(true);
  RunDestroyPhase();
  // Freed only now that no phase is using its copied list any longer.
  impl_->graveyard.clear();
  impl_->inTick = false;
}

// Ticks until quit is requested, maxFrames is reached or the deadline passes. A negative maxFrames
// or maxSeconds sets no limit of its own, though a deadline already in runDeadline_ still applies.
void Engine::Run(int targetFps, int64_t maxFrames, double maxSeconds) {
  using clock = RunClock;
  // 60 fps gives about 16.7 ms per frame; zero or less gives no pause between frames.
  const auto frame =
      std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(targetFps > 0 ? 1.0 / targetFps : 0.0));
  auto previousDeadline = runDeadline_;
  if (maxSeconds >= 0) {
    // The cap keeps the conversion within range: with nanosecond ticks, 1e9 seconds is 1e18, below
    // the 64-bit limit of about 9.2e18.
    auto limit = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(std::min(maxSeconds, 1e9)));
    runDeadline_ = clock::now() + limit;
  }
  for (int64_t n = 0; !quitRequested_; ++n) {
    if (maxFrames >= 0 && n >= maxFrames) break;
    if (runDeadline_ && clock::now() >= *runDeadline_) {
      // Set for the time limit only, not for maxFrames or a quit request.
      runLimitReached_ = true;
      break;
    }
    auto frameEnd = clock::now() + frame;
    // Shortens the last frame's wait so that it does not run past the deadline.
    if (runDeadline_) frameEnd = std::min(frameEnd, *runDeadline_);
    Tick();
    // The rest of the frame's time: transfers are advanced as they become ready (network
    // activity ends one wait, not the frame), and the next frame starts at its time.
    for (auto now = clock::now(); now < frameEnd && !quitRequested_; now = clock::now()) {
      double left = std::chrono::duration<double>(frameEnd - now).count();
      if (!impl_->waiters.empty()) {
        // May return early; the loop then works out the remaining time and waits again.
        impl_->waiters.front()(left);
      } else {
        std::this_thread::sleep_for(frameEnd - now);
      }
    }
  }
  // Gives an enclosing Run its own deadline back.
  runDeadline_ = previousDeadline;
}

// Every pump runs once per Tick; waitFor is optional and receives the seconds left in the frame.
void Engine::AddNetworkPump(std::function<void()> pump, std::function<void(double)> waitFor) {
  impl_->pumps.push_back(std::move(pump));
  if (waitFor) impl_->waiters.push_back(std::move(waitFor));
}

void Engine::AddShutdownHook(std::function<void()> hook) { impl_->shutdownHooks.push_back(std::move(hook)); }

// Callable from any thread while the Engine exists. Functions run in posting order when a Tick
// drains the queue.
void Engine::PostToMainThread(std::function<void()> fn) {
  std::lock_guard lock(impl_->postMutex);
  impl_->posted.push_back(std::move(fn));
}

void Destroy(Object* obj) { Engine::Current().Destroy(obj); }

void DontDestroyOnLoad(GameObject* go) {
  if (!go) return;
  // Climbs to the root, since LoadScene looks at the flag on roots only. Marking a child therefore
  // keeps its whole tree.
  Transform* t = go->transform();
  while (t->parent()) t = t->parent();
  t->gameObject()->dontDestroyOnLoad = true;
}

}  // namespace engine
