// AsyncOperation: the base of every asynchronous engine operation that a routine can await.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/engine/Debug.h"

namespace engine {

class AsyncOperation : public std::enable_shared_from_this<AsyncOperation> {
 public:
  virtual ~AsyncOperation() = default;
  virtual bool isDone() const { return done_; }
  virtual float progress() const { return done_ ? 1.0f : progress_; }
  int priority = 0;

  // Runs fn on the main thread when the operation completes; at once if it already has. What a
  // handler throws is logged; the other handlers still run.
  void AddCompleted(std::function<void(AsyncOperation&)> fn) {
    if (done_) {
      CallGuarded("a completion handler", [&] { fn(*this); });
      return;
    }
    completed_.push_back(std::move(fn));
  }

 protected:
  // Marks the operation done and runs the completion handlers once, in the order added.
  void Complete() {
    if (done_) return;
    done_ = true;
    progress_ = 1.0f;
    auto handlers = std::move(completed_);
    completed_.clear();
    for (auto& h : handlers) CallGuarded("a completion handler", [&] { h(*this); });
  }
  void SetProgress(float p) { progress_ = p; }

 private:
  bool done_ = false;
  float progress_ = 0;
  std::vector<std::function<void(AsyncOperation&)>> completed_;
};

}  // namespace engine
