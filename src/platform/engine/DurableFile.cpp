// Crash-safe whole-file writes and the clean-up of temporary files a killed writer left.
#include "platform/engine/DurableFile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace engine {

namespace {

constexpr std::string_view kTmpMark = ".tmp";

std::runtime_error IoError(const char* what, const fs::path& path, int err) {
  return std::runtime_error(fmt::format("cannot {} '{}': {}", what, path.string(), std::strerror(err)));
}

fs::path FolderOf(const fs::path& path) {
  fs::path dir = path.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// The pid of a name "<anything>.tmp<digits>", or 0 when the name has another shape.
pid_t PidOfTemporaryName(const std::string& name) {
  size_t mark = name.rfind(kTmpMark);
  if (mark == std::string::npos || mark == 0) return 0;
  size_t digits = mark + kTmpMark.size();
  if (digits == name.size() || name.size() - digits > 9) return 0;
  long pid = 0;
  for (size_t i = digits; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return static_cast<pid_t>(pid);
}

}  // namespace

fs::path TemporaryPathFor(const fs::path& path) {
  fs::path tmp = path;
  tmp += fmt::format("{}{}", kTmpMark, ::getpid());
  return tmp;
}

void WriteFileDurably(const fs::path& path, const std::function<void(const DurableSink&)>& fill, unsigned mode) {
  const fs::path tmp = TemporaryPathFor(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (fd < 0) throw IoError("create a temporary file for", path, errno);
  auto abandon = [&] {
    if (fd >= 0) ::close(fd);
    fd = -1;
    ::unlink(tmp.c_str());
  };
  try {
    DurableSink put = [&](const uint8_t* data, size_t size) {
      while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw IoError("write", path, errno);
        data += n;
        size -= static_cast<size_t>(n);
      }
    };
    fill(put);
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) throw IoError("set the mode of", path, errno);
    if (::fsync(fd) != 0) throw IoError("flush", path, errno);
    int rc = ::close(fd);
    fd = -1;
    if (rc != 0) throw IoError("close", path, errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) throw IoError("replace", path, errno);
  } catch (...) {
    abandon();
    throw;
  }
  SyncFolder(FolderOf(path));
}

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
