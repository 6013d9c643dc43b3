// Operations of the content system and the handles callers hold.
//
// Every asynchronous call returns a handle. Handles are cheap copies of one operation; the
// operation counts references: it starts with one (the caller's), Acquire adds one and
// ContentSystem::Release (or Handle::Release) drops one. When the last reference goes the
// operation releases what it holds (its loaded bundles, say). Releasing an operation that still
// runs lets it run to its end: its completion handlers are still called, and it is released
// after them.
//
//   auto h = content::ContentSystem::LoadAssetAsync("GameDataFile");
//   h.Completed([](content::Handle<engine::TextAsset> done) { use(done.Result()); });
//   ...
//   content::ContentSystem::Release(h);
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace content {

enum class AsyncOperationStatus { None = 0, Succeeded = 1, Failed = 2 };
const char* NameOf(AsyncOperationStatus s);

// Bytes to download and downloaded so far.
struct DownloadStatus {
  int64_t TotalBytes = 0;
  int64_t DownloadedBytes = 0;
  bool IsDone = false;
  // The fraction downloaded: 1 when done or when nothing is to be downloaded.
  float Percent() const {
    if (TotalBytes > 0)
      return static_cast<float>(static_cast<double>(DownloadedBytes) / static_cast<double>(TotalBytes));
    return IsDone ? 1.0f : 0.0f;
  }
};

class Operation : public std::enable_shared_from_this<Operation> {
 public:
  virtual ~Operation() = default;
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  AsyncOperationStatus Status() const { return status_; }
  bool IsDone() const { return done_; }
  // The failure, when Status() is Failed.
  std::exception_ptr OperationException() const { return error_; }
  // The failure's message, or the empty text.
  std::string ErrorMessage() const;
  virtual float PercentComplete() const { return done_ ? 1.0f : 0.0f; }
  virtual DownloadStatus GetDownloadStatus() const { return {0, 0, done_}; }
  // Runs fn when the operation completes (at once when it has).
  void OnCompleted(std::function<void(Operation&)> fn);
  // Blocks until done, advancing what the operation waits for; returns whether it succeeded.
  bool WaitForCompletion();

  int ReferenceCount() const { return refCount_; }
  void Acquire() { ++refCount_; }
  // Drops one reference; the last one releases the operation (after it has completed).
  void Release();
  bool IsReleased() const { return released_; }
  // Releases itself once its completion handlers have run.
  void SetAutoRelease() { autoRelease_ = true; }

 protected:
  Operation() = default;
  // One step of a synchronous wait; returns whether the operation is done.
  virtual bool InvokeWaitForCompletion() { return done_; }
  // Called once when the last reference has gone and the operation is done.
  virtual void Destroy() {}
  // Ends the operation: status, error, then the completion handlers.
  void Complete(bool succeeded, std::exception_ptr error = nullptr);
  // Ends the operation as failed without calling its completion handlers (they are dropped):
  // for work whose owner has gone, so that nobody is called back into a system that is no more.
  void Abandon(std::exception_ptr error);

 private:
  void DestroyOnce();
  AsyncOperationStatus status_ = AsyncOperationStatus::None;
  std::exception_ptr error_;
  bool done_ = false;
  bool autoRelease_ = false;
  bool released_ = false;
  int refCount_ = 1;
  std::vector<std::function<void(Operation&)>> handlers_;
  std::shared_ptr<Operation> keepAlive_;  // while released but running
};

// An operation with a result of type T.
template <typename T>
class ResultOperation : public Operation {
 public:
  std::shared_ptr<T> Result;
};

// An untyped handle.
class OperationHandle {
 public:
  OperationHandle() = default;
  explicit OperationHandle(std::shared_ptr<Operation> op) : op_(std::move(op)) {}
  bool IsValid() const { return op_ != nullptr && !op_->IsReleased(); }
  AsyncOperationStatus Status() const { return op_ ? op_->Status() : AsyncOperationStatus::None; }
  bool IsDone() const { return op_ && op_->IsDone(); }
  std::exception_ptr OperationException() const { return op_ ? op_->OperationException() : nullptr; }
  std::string ErrorMessage() const { return op_ ? op_->ErrorMessage() : std::string(); }
  float PercentComplete() const { return op_ ? op_->PercentComplete() : 0.0f; }
  DownloadStatus GetDownloadStatus() const { return op_ ? op_->GetDownloadStatus() : DownloadStatus{}; }
  void Completed(std::function<void(OperationHandle)> fn) const {
    if (!op_) return;
    auto op = op_;
    op_->OnCompleted([op, fn = std::move(fn)](Operation&) { fn(OperationHandle(op)); });
  }
  bool WaitForCompletion() const { return op_ && op_->WaitForCompletion(); }
  void Release() const {
    if (op_) op_->Release();
  }
  const std::shared_ptr<Operation>& operation() const { return op_; }

 protected:
  std::shared_ptr<Operation> op_;
};

template <typename T>
class Handle : public OperationHandle {
 public:
  Handle() = default;
  explicit Handle(std::shared_ptr<ResultOperation<T>> op) : OperationHandle(std::move(op)) {}
  std::shared_ptr<T> Result() const { return op_ ? typed()->Result : nullptr; }
  void Completed(std::function<void(Handle<T>)> fn) const {
    if (!op_) return;
    auto op = typed();
    op_->OnCompleted([op, fn = std::move(fn)](Operation&) { fn(Handle<T>(op)); });
  }
  // Waits and returns the result (null on failure).
  std::shared_ptr<T> WaitForCompletion() const {
    if (!op_) return nullptr;
    op_->WaitForCompletion();
    return typed()->Result;
  }

 private:
  std::shared_ptr<ResultOperation<T>> typed() const { return std::static_pointer_cast<ResultOperation<T>>(op_); }
};

}  // namespace content
