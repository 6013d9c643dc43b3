// Crash-safe whole-file writes and the clean-up of temporary files a killed writer left.
#include "platform/engine/DurableFile.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/engine/Debug.h"

namespace fs = std::filesystem;

namespace engine {

namespace {

// Temporary names start with "..tmp": a name holding ".." is refused by the checks every outside
// name passes (SafeName), so no catalog, hash or bundle name can look like one of ours.
constexpr std::string_view kTmpPrefix = "..tmp";

std::runtime_error IoError(const char* what, const fs::path& path, int err) {
  return std::runtime_error(fmt::format("cannot {} '{}': {}", what, path.string(), std::strerror(err)));
}

// Writes all of data to fd, the file for path, retrying short and interrupted writes.
void WriteAll(int fd, const uint8_t* data, size_t size, const fs::path& path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw IoError("write", path, errno);
    data += n;
    size -= static_cast<size_t>(n);
  }
}

fs::path FolderOf(const fs::path& path) {
  fs::path dir = path.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// The pid of a name "..tmp<digits>.<name>", or 0 when the name has another shape.
pid_t PidOfTemporaryName(const std::string& name) {
  if (name.rfind(kTmpPrefix, 0) != 0) return 0;
  size_t digits = kTmpPrefix.size();
  size_t dot = name.find('.', digits);
  if (dot == std::string::npos || dot == digits || dot - digits > 9 || dot + 1 == name.size()) return 0;
  long pid = 0;
  for (size_t i = digits; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return static_cast<pid_t>(pid);
}

// Creates the temporary file of a write, never opening an existing one. A regular file already
// under the name carries this process's pid: a leftover of an earlier process with the same pid,
// or of a write of ours that could not remove it. It goes; a link or anything else stays and the
// write fails.
int CreateTemporaryFile(const fs::path& tmp, const fs::path& path, unsigned mode) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(tmp.c_str(), flags, static_cast<mode_t>(mode));
  if (fd < 0 && errno == EEXIST) {
    struct stat st {};
    if (::lstat(tmp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(tmp.c_str()) == 0)
      fd = ::open(tmp.c_str(), flags, static_cast<mode_t>(mode));
    else
      errno = EEXIST;
  }
  if (fd < 0) throw IoError("create a temporary file for", path, errno);
  return fd;
}

// The folder sync after a rename that took place: the new file is in place whatever it says, so a
// failure is a warning, not a failed write.
void SyncFolderAfterRename(const fs::path& path) {
  try {
    SyncFolder(FolderOf(path));
  } catch (const std::exception& e) {
    Debug::LogWarning(
        fmt::format("'{}' was written, but its folder could not be flushed to disk: {}", path.string(), e.what()));
  }
}

}  // namespace

fs::path TemporaryPathFor(const fs::path& path) { return TemporaryPathFor(path, ::getpid()); }

fs::path TemporaryPathFor(const fs::path& path, pid_t pid) {
  return path.parent_path() / fmt::format("{}{}.{}", kTmpPrefix, pid, path.filename().string());
}

namespace {

// Creates path's temporary file and writes fill's bytes into it with its mode set; returns the
// open descriptor. Throws after removing the file.
int FillTemporaryFile(const fs::path& path, const std::function<void(const DurableSink&)>& fill, unsigned mode) {
  const fs::path tmp = TemporaryPathFor(path);
  int fd = CreateTemporaryFile(tmp, path, mode);
  try {
    DurableSink put = [&](const uint8_t* data, size_t size) { WriteAll(fd, data, size, path); };
    fill(put);
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) throw IoError("set the mode of", path, errno);
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  return fd;
}

// Writes fill's bytes into a new temporary file for path and flushes it; the temporary file stays
// (closed). Throws after removing it.
void StageWithFill(const fs::path& path, const std::function<void(const DurableSink&)>& fill, unsigned mode) {
  int fd = FillTemporaryFile(path, fill, mode);
  int err = ::fsync(fd) != 0 ? errno : 0;
  const char* what = "flush";
  if (::close(fd) != 0 && err == 0) {
    err = errno;
    what = "close";
  }
  if (err != 0) {
    ::unlink(TemporaryPathFor(path).c_str());
    throw IoError(what, path, err);
  }
}

}  // namespace

void WriteFileDurably(const fs::path& path, const std::function<void(const DurableSink&)>& fill, unsigned mode) {
  StageWithFill(path, fill, mode);
  const fs::path tmp = TemporaryPathFor(path);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw IoError("replace", path, err);
  }
  SyncFolderAfterRename(path);
}

void StageFileDurably(const fs::path& path, std::string_view bytes, unsigned mode) {
  StageWithFill(
      path, [&](const DurableSink& put) { put(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }, mode);
}

void RenameStagedFile(const fs::path& path) {
  const fs::path tmp = TemporaryPathFor(path);
  if (::rename(tmp.c_str(), path.c_str()) != 0) throw IoError("replace", path, errno);
}

void SyncFolderOf(const fs::path& path) { SyncFolderAfterRename(path); }

namespace {

// A background write whose bytes are in its temporary file (still open).
struct BackgroundJob {
  int fd = -1;
  fs::path path;
  std::function<void(const std::string&)> onFailure;
};

// The process's background writer: one thread, started on first use, that flushes, renames and
// flushes the folder of each write in the order they were begun. It holds nothing but the jobs
// themselves; at process exit it finishes them all and is joined.
class BackgroundWriter {
 public:
  static BackgroundWriter& Get() {
    static BackgroundWriter writer;
    return writer;
  }

  ~BackgroundWriter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    if (!thread_.joinable()) return;
    // A forked child has no such thread: it can only let go of it.
    if (owner_ == ::getpid())
      thread_.join();
    else
      thread_.detach();
  }

  // Waits until no write of path is pending, then marks one as pending.
  void Reserve(const fs::path& path) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return pending_.count(path) == 0; });
    pending_.insert(path);
  }
  void Release(const fs::path& path) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.erase(path);
    }
    done_.notify_all();
  }

  void Add(BackgroundJob job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
      if (!thread_.joinable()) {
        owner_ = ::getpid();
        thread_ = std::thread([this] { Run(); });
      }
    }
    work_.notify_one();
  }

  void Finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return pending_.empty(); });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, and every job done
      BackgroundJob job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      Complete(job);
      lock.lock();
      pending_.erase(job.path);
      done_.notify_all();
    }
  }

  // File sync, rename, folder sync; a failure before the rename removes the temporary file.
  static void Complete(BackgroundJob& job) {
    const fs::path tmp = TemporaryPathFor(job.path);
    std::string error;
    if (::fsync(job.fd) != 0) error = IoError("flush", job.path, errno).what();
    if (::close(job.fd) != 0 && error.empty()) error = IoError("close", job.path, errno).what();
    if (error.empty() && ::rename(tmp.c_str(), job.path.c_str()) != 0)
      error = IoError("replace", job.path, errno).what();
    if (error.empty()) {
      SyncFolderAfterRename(job.path);
      return;
    }
    ::unlink(tmp.c_str());
    if (job.onFailure) CallGuarded("a background write's failure handler", [&] { job.onFailure(error); });
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<BackgroundJob> jobs_;
  std::set<fs::path> pending_;
  std::thread thread_;
  pid_t owner_ = 0;
  bool stopping_ = false;
};

}  // namespace

void WriteFileDurablyInBackground(const fs::path& path, const std::function<void(const DurableSink&)>& fill,
                                  std::function<void(const std::string& error)> onFailure, unsigned mode) {
  BackgroundWriter& writer = BackgroundWriter::Get();
  writer.Reserve(path);
  int fd = -1;
  try {
    fd = FillTemporaryFile(path, fill, mode);
  } catch (...) {
    writer.Release(path);
    throw;
  }
  writer.Add({fd, path, std::move(onFailure)});
}

void FinishBackgroundWrites() { BackgroundWriter::Get().Finish(); }

void WriteFileDurably(const fs::path& path, std::string_view bytes, unsigned mode) {
  WriteFileDurably(
      path, [&](const DurableSink& put) { put(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }, mode);
}

void SyncFolder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw IoError("open the folder", folder, errno);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  // Some file systems cannot flush a folder; their entries are as durable as they get.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) throw IoError("flush the folder", folder, err);
}

size_t RemoveStaleTemporaryFiles(const fs::path& folder) {
  size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (!it->is_regular_file(typeEc)) continue;
    pid_t pid = PidOfTemporaryName(it->path().filename().string());
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // its writer may still be running
    std::error_code rmEc;
    if (fs::remove(it->path(), rmEc)) ++removed;
  }
  return removed;
}

}  // namespace engine
