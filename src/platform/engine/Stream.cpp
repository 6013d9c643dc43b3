// File and memory streams.
#include "platform/engine/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace engine {

namespace {
int64_t NewPosition(int64_t offset, int64_t current, int64_t length, SeekOrigin origin) {
  int64_t from = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? current : length;
  if ((offset > 0 && from > std::numeric_limits<int64_t>::max() - offset) || from + offset < 0)
    throw std::runtime_error(fmt::format("seek to a position before the start of the stream ({} + {})", from, offset));
  return from + offset;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Stream

size_t Stream::ReadFully(void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  size_t total = 0;
  while (total < count) {
    size_t n = Read(p + total, count - total);
    if (n == 0) break;
    total += n;
  }
  return total;
}

std::vector<uint8_t> Stream::ReadToEnd() {
  std::vector<uint8_t> out;
  if (CanSeek()) {
    int64_t left = Length() - Position();
    if (left > 0) out.reserve(static_cast<size_t>(left));
  }
  uint8_t buf[8192];
  for (size_t n; (n = Read(buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  return out;
}

void Stream::CopyTo(Stream& destination, size_t bufferSize) {
  std::vector<uint8_t> buf(bufferSize ? bufferSize : 8192);
  for (size_t n; (n = Read(buf.data(), buf.size())) > 0;) destination.Write(buf.data(), n);
}

// ---------------------------------------------------------------------------------------------
// FileStream

FileStream::FileStream(std::string path, FileMode mode, FileAccess access) : path_(std::move(path)), access_(access) {
  int flags = O_CLOEXEC;
  switch (access) {
    case FileAccess::Read: flags |= O_RDONLY; break;
    case FileAccess::Write: flags |= O_WRONLY; break;
    case FileAccess::ReadWrite: flags |= O_RDWR; break;
  }
  bool writes = access != FileAccess::Read;
  switch (mode) {
    case FileMode::Open: break;
    case FileMode::Create: flags |= O_CREAT | O_TRUNC; break;
    case FileMode::OpenOrCreate: flags |= O_CREAT; break;
    case FileMode::Truncate: flags |= O_TRUNC; break;
    case FileMode::CreateNew: flags |= O_CREAT | O_EXCL; break;
    case FileMode::Append: flags |= O_CREAT; break;
  }
  if (!writes && mode != FileMode::Open && mode != FileMode::OpenOrCreate)
    throw std::runtime_error(fmt::format("cannot open '{}': this open mode needs write access", path_));
  if (mode == FileMode::Append && access != FileAccess::Write)
    throw std::runtime_error(fmt::format("cannot open '{}': append mode is write only", path_));
  if (path_.empty()) throw std::runtime_error("cannot open '': empty path");
  fd_ = ::open(path_.c_str(), flags, 0644);
  if (fd_ < 0) Fail("cannot open", errno);
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    Fail("cannot open", EISDIR);
  }
  if (mode == FileMode::Append) position_ = Length();
}

FileStream FileStream::OpenRead(const std::string& path) { return FileStream(path, FileMode::Open, FileAccess::Read); }

FileStream::FileStream(FileStream&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      access_(other.access_),
      position_(other.position_) {}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
  if (this != &other) {
    Dispose();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    access_ = other.access_;
    position_ = other.position_;
  }
  return *this;
}

FileStream::~FileStream() { Dispose(); }

void FileStream::Fail(const char* op, int err) const {
  throw std::runtime_error(fmt::format("{} '{}': {}", op, path_, std::strerror(err)));
}

void FileStream::Check(const char* op) const {
  if (fd_ < 0) throw std::runtime_error(fmt::format("{} '{}': the stream is closed", op, path_));
}

bool FileStream::CanRead() const { return fd_ >= 0 && (static_cast<int>(access_) & 1); }
bool FileStream::CanWrite() const { return fd_ >= 0 && (static_cast<int>(access_) & 2); }
bool FileStream::CanSeek() const { return fd_ >= 0; }

int64_t FileStream::Length() const {
  Check("cannot get the length of");
  struct stat st {};
  if (::fstat(fd_, &st) != 0) Fail("cannot get the length of", errno);
  return st.st_size;
}

int64_t FileStream::Position() const {
  Check("cannot get the position in");
  return position_;
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
  Check("cannot seek in");
  int64_t length = origin == SeekOrigin::End ? Length() : 0;
  try {
    position_ = NewPosition(offset, position_, length, origin);
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("cannot seek in '{}': {}", path_, e.what()));
  }
  return position_;
}

size_t FileStream::Read(void* buffer, size_t count) {
  Check("cannot read");
  if (!CanRead()) throw std::runtime_error(fmt::format("cannot read '{}': opened for writing only", path_));
  if (count == 0) return 0;
  for (;;) {
    ssize_t n = ::pread(fd_, buffer, count, position_);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("cannot read", errno);
    }
    position_ += n;
    return static_cast<size_t>(n);
  }
}

void FileStream::Write(const void* buffer, size_t count) {
  Check("cannot write");
  if (!CanWrite()) throw std::runtime_error(fmt::format("cannot write '{}': opened for reading only", path_));
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    ssize_t n = ::pwrite(fd_, p, count, position_);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("cannot write", errno);
    }
    p += n;
    count -= static_cast<size_t>(n);
    position_ += n;
  }
}

void FileStream::Flush() {
  Check("cannot flush");
  if (CanWrite() && ::fsync(fd_) != 0 && errno != EINVAL) Fail("cannot flush", errno);
}

void FileStream::SetLength(int64_t length) {
  Check("cannot set the length of");
  if (!CanWrite())
    throw std::runtime_error(fmt::format("cannot set the length of '{}': opened for reading only", path_));
  if (length < 0)
    throw std::runtime_error(fmt::format("cannot set the length of '{}': negative length {}", path_, length));
  if (::ftruncate(fd_, length) != 0) Fail("cannot set the length of", errno);
  if (position_ > length) position_ = length;
}

void FileStream::Dispose() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// ---------------------------------------------------------------------------------------------
// MemoryStream

MemoryStream::MemoryStream() = default;

MemoryStream::MemoryStream(std::vector<uint8_t> bytes, bool writable) : bytes_(std::move(bytes)), writable_(writable) {}

void MemoryStream::Check(const char* op) const {
  if (disposed_) throw std::runtime_error(fmt::format("{} a memory stream: the stream is closed", op));
}

int64_t MemoryStream::Length() const {
  Check("cannot get the length of");
  return static_cast<int64_t>(bytes_.size());
}

int64_t MemoryStream::Position() const {
  Check("cannot get the position in");
  return position_;
}

int64_t MemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  Check("cannot seek in");
  position_ = NewPosition(offset, position_, static_cast<int64_t>(bytes_.size()), origin);
  return position_;
}

size_t MemoryStream::Read(void* buffer, size_t count) {
  Check("cannot read");
  auto size = static_cast<int64_t>(bytes_.size());
  if (position_ >= size || count == 0) return 0;
  size_t n = std::min(count, static_cast<size_t>(size - position_));
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += static_cast<int64_t>(n);
  return n;
}

void MemoryStream::Write(const void* buffer, size_t count) {
  Check("cannot write");
  if (!writable_) throw std::runtime_error("cannot write a memory stream: it is read only");
  if (count == 0) return;
  size_t end = static_cast<size_t>(position_) + count;
  if (end > bytes_.size()) bytes_.resize(end);
  std::memcpy(bytes_.data() + position_, buffer, count);
  position_ = static_cast<int64_t>(end);
}

void MemoryStream::SetLength(int64_t length) {
  Check("cannot set the length of");
  if (!writable_) throw std::runtime_error("cannot set the length of a memory stream: it is read only");
  if (length < 0)
    throw std::runtime_error(fmt::format("cannot set the length of a memory stream: negative length {}", length));
  bytes_.resize(static_cast<size_t>(length));
  if (position_ > length) position_ = length;
}

}  // namespace engine
