// Content operations: completion, reference counts, synchronous waits.
#include "platform/content/Operation.h"

#include <chrono>
#include <thread>

#include "platform/engine/Debug.h"
#include "platform/engine/WebRequest.h"

namespace content {

const char* NameOf(AsyncOperationStatus s) {
  switch (s) {
    case AsyncOperationStatus::None: return "None";
    case AsyncOperationStatus::Succeeded: return "Succeeded";
    case AsyncOperationStatus::Failed: return "Failed";
  }
  return "?";
}

std::string Operation::ErrorMessage() const {
  if (!error_) return {};
  try {
    std::rethrow_exception(error_);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void Operation::OnCompleted(std::function<void(Operation&)> fn) {
  if (!fn) return;
  if (done_) {
    engine::CallGuarded("a completion handler", [&] { fn(*this); });
    return;
  }
  handlers_.push_back(std::move(fn));
}

bool Operation::WaitForCompletion() {
  // Completions run by the pump may drop the last outside reference, so the wait holds its own
  // pointer to the operation until it has read status_.
  auto self = shared_from_this();
  while (!done_) {
    if (InvokeWaitForCompletion()) break;
    // Runs web request completions that the wait is blocked on.
    engine::WebRequest::PumpAll();
    // Sleeps on network activity; at the run deadline the wait gives up (the operation is not done).
    if (!done_ && !engine::WebRequest::WaitForTransfers(0.01)) break;
  }
  return status_ == AsyncOperationStatus::Succeeded;
}

void Operation::Complete(bool succeeded, std::exception_ptr error) {
  if (done_) return;
  auto self = shared_from_this();
  done_ = true;
  status_ = succeeded ? AsyncOperationStatus::Succeeded : AsyncOperationStatus::Failed;
  error_ = succeeded ? nullptr : error;
  // done_ is already set, so a handler added from inside a handler runs at once instead of growing
  // the list being walked.
  auto handlers = std::move(handlers_);
  handlers_.clear();
  for (auto& h : handlers) engine::CallGuarded("a completion handler", [&] { h(*this); });
  if (autoRelease_) Release();
  // Catches a Release that came while the work was still running. After an auto-release the
  // operation may already be destroyed, and DestroyOnce then returns on released_.
  if (refCount_ <= 0) DestroyOnce();
}

void Operation::Abandon(std::exception_ptr error) {
  if (done_) return;
  auto self = shared_from_this();
  done_ = true;
  status_ = AsyncOperationStatus::Failed;
  error_ = std::move(error);
  handlers_.clear();
  if (autoRelease_) Release();
  if (refCount_ <= 0) DestroyOnce();
}

void Operation::Release() {
  if (released_ || refCount_ <= 0) return;
  if (--refCount_ > 0) return;
  if (done_) {
    DestroyOnce();
  } else {
    // With every handle gone, this self-reference alone can keep the running operation in memory.
    // DestroyOnce breaks the cycle after completion.
    keepAlive_ = shared_from_this();
  }
}

void Operation::DestroyOnce() {
  if (released_) return;
  released_ = true;
  // Must come before the reset below: keepAlive_ may be the last owner, and the object would then
  // be deleted before Destroy() runs.
  auto self = shared_from_this();
  keepAlive_.reset();
  Destroy();
}

}  // namespace content
