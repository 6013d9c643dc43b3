// Routine awaitables: each turns into a RoutineWait that the frame loop checks.
#include "platform/engine/Routine.h"

#include <charconv>

#include "platform/engine/AsyncOperation.h"
#include "platform/engine/Engine.h"

namespace engine {

double FloatSeconds(float seconds) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, seconds);
  double d = seconds;
  std::from_chars(buf, r.ptr, d);
  return d;
}

namespace {
RoutineWait MakeWait(RoutineWait::Kind kind, double until = 0, std::function<bool()> ready = {}) {
  RoutineWait w;
  w.kind = kind;
  w.until = until;
  w.ready = std::move(ready);
  w.frame = Engine::Current().frameCount();
  return w;
}
}  // namespace

Routine::Awaiter Routine::promise_type::Suspend(RoutineWait wait) const {
  if (state) state->wait = std::move(wait);
  return {};
}

Routine::Awaiter Routine::promise_type::await_transform(NextFrame) const {
  return Suspend(MakeWait(RoutineWait::Kind::NextFrame));
}
Routine::Awaiter Routine::promise_type::await_transform(WaitForEndOfFrame) const {
  return Suspend(MakeWait(RoutineWait::Kind::EndOfFrame));
}
Routine::Awaiter Routine::promise_type::await_transform(WaitForSeconds w) const {
  return Suspend(MakeWait(RoutineWait::Kind::ScaledSeconds, Engine::Current().time() + FloatSeconds(w.seconds)));
}
Routine::Awaiter Routine::promise_type::await_transform(WaitForSecondsRealtime w) const {
  return Suspend(
      MakeWait(RoutineWait::Kind::RealSeconds, Engine::Current().realtimeSinceStartup() + FloatSeconds(w.seconds)));
}
Routine::Awaiter Routine::promise_type::await_transform(const WaitUntil& w) const {
  return Suspend(MakeWait(RoutineWait::Kind::Predicate, 0, w.predicate));
}
Routine::Awaiter Routine::promise_type::await_transform(const WaitWhile& w) const {
  auto p = w.predicate;
  return Suspend(MakeWait(RoutineWait::Kind::Predicate, 0, [p] { return !p(); }));
}
Routine::Awaiter Routine::promise_type::await_transform(const Coroutine& c) const {
  auto s = c.state();
  return Suspend(MakeWait(RoutineWait::Kind::Predicate, 0, [s] { return !s || s->done; }));
}
Routine::Awaiter Routine::promise_type::await_transform(Routine&& nested) const {
  Coroutine child = Engine::Current().StartCoroutine(std::move(nested), state ? state->owner : nullptr);
  return await_transform(child);
}
Routine::Awaiter Routine::promise_type::await_transform(std::shared_ptr<AsyncOperation> op) const {
  return Suspend(MakeWait(RoutineWait::Kind::Predicate, 0, [op] { return !op || op->isDone(); }));
}

bool Coroutine::IsDone() const { return !state_ || state_->done; }

RoutineState::~RoutineState() {
  if (handle) handle.destroy();
}

}  // namespace engine
