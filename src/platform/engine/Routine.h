// Resumable routines: C++20 coroutines driven by the frame loop.
//
// A routine is a function returning engine::Routine that suspends with co_await:
//   engine::Routine Fade(Component* self) {
//     co_await engine::WaitForSeconds{0.5f};   // scaled time
//     co_await engine::NextFrame{};            // one frame
//     co_await someAsyncOperation;             // std::shared_ptr<AsyncOperation>
//     co_await OtherRoutine();                 // nested routine on the same owner
//   }
//   component->StartCoroutine(Fade(component));
// It runs at once until its first suspension, then is resumed in the routine phase of later
// frames. It stops when it returns, when stopped, or when its owner is destroyed; an exception
// that leaves it is logged and ends it.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace engine {

class Component;
class AsyncOperation;
struct RoutineState;

// What a suspended routine waits for.
struct RoutineWait {
  enum class Kind { None, NextFrame, ScaledSeconds, RealSeconds, EndOfFrame, Predicate };
  Kind kind = Kind::None;
  double until = 0;             // for the two seconds kinds
  std::function<bool()> ready;  // for Predicate
  int64_t frame = 0;            // frame in which the wait began
};

// The decimal value a float was written as (0.1f -> 0.1), so that float delays added to
// double clocks land on the frame a reader of the source would expect.
double FloatSeconds(float seconds);

struct NextFrame {};
struct WaitForEndOfFrame {};
struct WaitForSeconds {
  float seconds;
};
struct WaitForSecondsRealtime {
  float seconds;
};
// GCC 12 relocates temporaries of a co_await operand bitwise when it keeps them across the
// suspension; a lambda temporary that captures a std::string (or anything self-referential) by
// value is then destroyed from the wrong address. Name such a predicate first:
//   WaitUntil until{[name] { return Ready(name); }};
//   co_await until;
struct WaitUntil {
  std::function<bool()> predicate;
};
struct WaitWhile {
  std::function<bool()> predicate;
};

class Routine;

// Handle to a started routine: can be awaited by another routine, queried and stopped.
class Coroutine {
 public:
  Coroutine() = default;
  explicit Coroutine(std::shared_ptr<RoutineState> s) : state_(std::move(s)) {}
  bool IsDone() const;
  explicit operator bool() const { return state_ != nullptr; }
  const std::shared_ptr<RoutineState>& state() const { return state_; }

 private:
  std::shared_ptr<RoutineState> state_;
};

class Routine {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  // Trivial on purpose: the wait itself is stored in the routine's state by await_transform.
  // (GCC 12 mishandles awaiters and operands with non-trivial members kept across a suspension.)
  struct Awaiter {
    bool await_ready() const noexcept { return false; }
    void await_suspend(Handle) const noexcept {}
    void await_resume() const noexcept {}
  };

  struct promise_type {
    RoutineState* state = nullptr;
    Routine get_return_object() { return Routine(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { error = std::current_exception(); }

    Awaiter await_transform(NextFrame) const;
    Awaiter await_transform(WaitForEndOfFrame) const;
    Awaiter await_transform(WaitForSeconds w) const;
    Awaiter await_transform(WaitForSecondsRealtime w) const;
    Awaiter await_transform(const WaitUntil& w) const;
    Awaiter await_transform(const WaitWhile& w) const;
    Awaiter await_transform(const Coroutine& c) const;
    Awaiter await_transform(Routine&& nested) const;
    Awaiter await_transform(std::shared_ptr<AsyncOperation> op) const;
    template <typename Op>
      requires std::is_base_of_v<AsyncOperation, Op> Awaiter await_transform(const std::shared_ptr<Op>& op)
    const { return await_transform(std::static_pointer_cast<AsyncOperation>(op)); }

    std::exception_ptr error;

   private:
    Awaiter Suspend(RoutineWait wait) const;
  };

  Routine() = default;
  Routine(Routine&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      Reset();
      handle_ = std::exchange(o.handle_, {});
    }
    return *this;
  }
  ~Routine() { Reset(); }

  // Gives up ownership of the coroutine frame (the scheduler takes it).
  Handle Release() { return std::exchange(handle_, {}); }
  explicit operator bool() const { return static_cast<bool>(handle_); }

 private:
  explicit Routine(Handle h) : handle_(h) {}
  void Reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  Handle handle_;
};

// Scheduler-side state of a started routine.
struct RoutineState {
  Routine::Handle handle;
  Component* owner = nullptr;  // null for routines not bound to a component
  RoutineWait wait;
  bool done = false;
  bool running = false;
  bool stopRequested = false;
  ~RoutineState();
};

}  // namespace engine
