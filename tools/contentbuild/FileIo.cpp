// Whole-file reading and crash-safe writing.
#include "FileIo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace contentbuild {

namespace {
std::runtime_error IoError(const std::string& what, const std::string& path) {
  return std::runtime_error("cannot " + what + " '" + path + "': " + std::strerror(errno));
}
}  // namespace

std::vector<uint8_t> ReadBinaryFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw IoError("open", path);
  std::vector<uint8_t> out;
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end > 0) out.reserve(static_cast<size_t>(end));
  ::lseek(fd, 0, SEEK_SET);
  uint8_t buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto err = IoError("read", path);
      ::close(fd);
      throw err;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

void WriteBinaryFileAtomic(const std::string& path, const uint8_t* data, size_t size) {
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) throw IoError("create a temporary file for", path);
  auto fail = [&](const char* what) {
    auto err = IoError(what, path);
    ::close(fd);
    ::unlink(tmp.c_str());
    throw err;
  };
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("write");
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd, 0644) != 0) fail("set the mode of");
  if (::fsync(fd) != 0) fail("flush");
  if (::close(fd) != 0) {
    auto err = IoError("close", path);
    ::unlink(tmp.c_str());
    throw err;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto err = IoError("rename into place", path);
    ::unlink(tmp.c_str());
    throw err;
  }
}

}  // namespace contentbuild
