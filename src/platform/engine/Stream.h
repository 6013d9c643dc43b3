// Byte streams: the Stream interface with file and memory streams.
//
// A stream reads and writes at its position; Seek and Position are exact byte offsets, so a
// wrapper (a decrypting stream, say) can seek the stream it wraps and read from there.
// Errors are std::runtime_error with a message that names the file where there is one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace engine {

enum class SeekOrigin { Begin, Current, End };

class Stream {
 public:
  virtual ~Stream() = default;
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  virtual bool CanRead() const = 0;
  virtual bool CanSeek() const = 0;
  virtual bool CanWrite() const = 0;
  // Length in bytes.
  virtual int64_t Length() const = 0;
  virtual int64_t Position() const = 0;
  // Moves to an absolute position (may lie past the end; a read there returns 0).
  virtual void SetPosition(int64_t position) { Seek(position, SeekOrigin::Begin); }
  // Moves relative to the origin and returns the new position; a negative result throws.
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  // Reads up to count bytes into buffer; returns the bytes read, 0 only at the end.
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Writes all count bytes at the position (growing the stream as needed).
  virtual void Write(const void* buffer, size_t count) = 0;
  virtual void Flush() {}
  // Cuts or extends (with zeros) the stream to length bytes.
  virtual void SetLength(int64_t length) = 0;
  // Releases the underlying resource; any later call but Dispose throws.
  virtual void Dispose() = 0;
  virtual bool IsDisposed() const = 0;

  // Reads until count bytes or the end; returns the bytes read.
  size_t ReadFully(void* buffer, size_t count);
  // Everything from the position to the end.
  std::vector<uint8_t> ReadToEnd();
  // Copies from the position to the end into another stream, 8192 bytes at a time.
  void CopyTo(Stream& destination, size_t bufferSize = 8192);
};

enum class FileMode {
  Open,          // the file must exist
  Create,        // created, or cut to length 0 when it exists
  OpenOrCreate,  // opened, or created when missing
  Truncate,      // the file must exist; cut to length 0
  CreateNew,     // the file must not exist
  Append,        // opened or created, positioned at the end (write only)
};
enum class FileAccess { Read = 1, Write = 2, ReadWrite = 3 };

class FileStream final : public Stream {
 public:
  // Opens path; throws std::runtime_error("<what>: '<path>': <reason>") when that fails.
  FileStream(std::string path, FileMode mode, FileAccess access = FileAccess::ReadWrite);
  // Opens an existing file for reading.
  static FileStream OpenRead(const std::string& path);
  FileStream(FileStream&& other) noexcept;
  FileStream& operator=(FileStream&& other) noexcept;
  ~FileStream() override;

  const std::string& path() const { return path_; }

  bool CanRead() const override;
  bool CanSeek() const override;
  bool CanWrite() const override;
  int64_t Length() const override;
  int64_t Position() const override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  size_t Read(void* buffer, size_t count) override;
  void Write(const void* buffer, size_t count) override;
  // Pushes written bytes to the operating system and to the disk (fsync).
  void Flush() override;
  void SetLength(int64_t length) override;
  void Dispose() override;
  bool IsDisposed() const override { return fd_ < 0; }

 private:
  void Check(const char* op) const;
  [[noreturn]] void Fail(const char* op, int err) const;
  std::string path_;
  int fd_ = -1;
  FileAccess access_ = FileAccess::Read;
  int64_t position_ = 0;
};

class MemoryStream final : public Stream {
 public:
  // An empty, growable, writable stream.
  MemoryStream();
  // A stream over these bytes; writable unless told otherwise (a read-only one cannot grow).
  explicit MemoryStream(std::vector<uint8_t> bytes, bool writable = true);

  bool CanRead() const override { return !disposed_; }
  bool CanSeek() const override { return !disposed_; }
  bool CanWrite() const override { return !disposed_ && writable_; }
  int64_t Length() const override;
  int64_t Position() const override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  size_t Read(void* buffer, size_t count) override;
  void Write(const void* buffer, size_t count) override;
  void SetLength(int64_t length) override;
  void Dispose() override { disposed_ = true; }
  bool IsDisposed() const override { return disposed_; }

  // The whole contents.
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t> ToArray() const { return bytes_; }

 private:
  void Check(const char* op) const;
  std::vector<uint8_t> bytes_;
  int64_t position_ = 0;
  bool writable_ = true;
  bool disposed_ = false;
};

}  // namespace engine
