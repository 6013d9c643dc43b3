// The local content endpoint.
#include "ContentServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include <httplib.h>

#include "DevServer.h"

namespace fs = std::filesystem;

namespace devserver {

// ---------------------------------------------------------------------------------------------
// ContentFaults

void ContentFaults::Set(const std::string& path, ContentFault fault) {
  std::lock_guard lock(mutex_);
  faults_[path] = fault;
}

void ContentFaults::Clear(const std::string& path) {
  std::lock_guard lock(mutex_);
  faults_.erase(path);
}

void ContentFaults::ClearAll() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::optional<ContentFault> ContentFaults::Take(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = faults_.find(path);
  if (it == faults_.end()) return std::nullopt;
  ContentFault f = it->second;
  if (it->second.count > 0 && --it->second.count == 0) faults_.erase(it);
  return f;
}

void ContentFaults::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
}

bool ContentFaults::WaitFor(double seconds) {
  std::unique_lock lock(mutex_);
  return !cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_; });
}

size_t ContentFaults::RequestCount(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

void ContentFaults::Count(const std::string& path) {
  std::lock_guard lock(mutex_);
  ++counts_[path];
}

size_t ContentFaults::StallCount(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = stalls_.find(path);
  return it == stalls_.end() ? 0 : it->second;
}

void ContentFaults::CountStall(const std::string& path) {
  std::lock_guard lock(mutex_);
  ++stalls_[path];
}

// ---------------------------------------------------------------------------------------------
// Routes

namespace {

// At most this many ranges per request: a long list would multiply the answer (each range of a
// multi-range answer is its own copy of the file's bytes).
constexpr size_t kMaxRanges = 8;

// Bytes read from a file and handed to the connection at a time: what one download holds in memory,
// whatever the file's size.
constexpr size_t kChunkBytes = size_t{64} << 10;

// The server's socket of a connection, found by its two ports (the handler is not given it), or
// -1. Valid while the handler or its content provider runs: the connection stays open till then.
int FindSocket(int remotePort, int localPort) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    int fd = std::atoi(e.path().filename().c_str());
    sockaddr_in local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || local.sin_family != AF_INET) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (ntohs(peer.sin_port) == remotePort && (localPort <= 0 || ntohs(local.sin_port) == localPort)) return fd;
  }
  return -1;
}

// True once the client has closed its side of the connection (or it broke).
bool ClientGone(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
  char c;
  return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Waits up to seconds, until Stop(), or until the client of this connection goes; true when the
// full time passed with the client still there.
bool WaitWhileConnected(ContentFaults& faults, double seconds, int remotePort, int localPort) {
  const int fd = FindSocket(remotePort, localPort);
  constexpr double kSlice = 0.05;
  for (double waited = 0; waited < seconds; waited += kSlice) {
    if (fd < 0 || ClientGone(fd)) return false;
    if (!faults.WaitFor(std::min(kSlice, seconds - waited))) return false;
  }
  return true;
}

// Shuts down the socket of this request: the client gets no answer.
void DropConnection(const httplib::Request& req) {
  if (int fd = FindSocket(req.remote_port, req.local_port); fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// True when path lies inside folder (both canonical).
bool Inside(const fs::path& path, const fs::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

// The file below root for a request path below prefix, or none for a path that would leave it.
std::optional<fs::path> Resolve(const std::string& root, const std::string& relative) {
  if (relative.find('\\') != std::string::npos || relative.find('\0') != std::string::npos) return std::nullopt;
  fs::path out = root;
  std::stringstream parts(relative);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    out /= part;
  }
  return out;
}

// One range of a file, first and last byte included.
struct ByteRange {
  uint64_t first = 0, last = 0;
};

// What a Range header asks of a file (RFC 9110): the whole file (no Range header, a method other
// than GET, an If-Range (files have no validator it could match), a unit other than bytes or a
// range set that does not parse: the header is ignored), the satisfiable ranges (clipped to the
// file), none that is satisfiable, or too many ranges.
struct RangeAsk {
  enum class Kind { Whole, Ranges, Unsatisfiable, TooMany } kind = Kind::Whole;
  std::vector<ByteRange> ranges;
};

bool IsOws(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && IsOws(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsOws(s.back())) s.remove_suffix(1);
  return s;
}

// Digits only; a number past 64 bits saturates (a position that far is past any file).
std::optional<uint64_t> ParsePosition(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    v = v > (std::numeric_limits<uint64_t>::max() - digit) / 10 ? std::numeric_limits<uint64_t>::max() : v * 10 + digit;
  }
  return v;
}

RangeAsk ReadRangeAsk(const httplib::Request& req, uint64_t size) {
  RangeAsk ask;
  if (req.method != "GET" || !req.has_header("Range") || req.has_header("If-Range")) return ask;
  // Several Range lines are one list, joined by commas.
  std::string field;
  for (size_t i = 0, n = req.get_header_value_count("Range"); i < n; ++i) {
    if (i > 0) field += ',';
    field += req.get_header_value("Range", i);
  }
  const std::string_view value = TrimOws(field);
  const size_t equals = value.find('=');
  if (equals == std::string_view::npos) return ask;
  const std::string_view unit = value.substr(0, equals);
  // The unit is case-insensitive.
  if (unit.size() != 5 || !std::equal(unit.begin(), unit.end(), "bytes",
                                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
    return ask;
  std::vector<ByteRange> satisfiable;
  size_t items = 0;
  bool suffixOfNothing = false;  // a suffix range of an empty file: satisfiable, yet no byte to send
  std::string_view rest = value.substr(equals + 1);
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view item = TrimOws(rest.substr(0, comma));
    if (!item.empty()) {  // empty list elements are allowed and mean nothing
      ++items;
      const size_t dash = item.find('-');
      if (dash == std::string_view::npos) return ask;
      const auto first = ParsePosition(item.substr(0, dash));
      const auto last = ParsePosition(item.substr(dash + 1));
      if (first) {
        if (!last && dash + 1 != item.size()) return ask;
        if (last && *last < *first) return ask;
        if (*first < size) satisfiable.push_back({*first, std::min(last.value_or(size - 1), size - 1)});
      } else {
        if (dash != 0 || !last) return ask;
        if (*last > 0 && size > 0) satisfiable.push_back({size - std::min(*last, size), size - 1});
        suffixOfNothing = suffixOfNothing || (*last > 0 && size == 0);
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (items == 0) return ask;
  if (items > kMaxRanges)
    ask.kind = RangeAsk::Kind::TooMany;
  else if (!satisfiable.empty())
    ask = {RangeAsk::Kind::Ranges, std::move(satisfiable)};
  else if (!suffixOfNothing)
    ask.kind = RangeAsk::Kind::Unsatisfiable;
  return ask;
}

// An answer's body: texts and slices of one open file, in order, read as they are sent.
class FileBody {
 public:
  FileBody(int fd, uint64_t fileSize) : fd_(fd), fileSize_(fileSize) {}
  ~FileBody() { ::close(fd_); }
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  uint64_t fileSize() const { return fileSize_; }
  uint64_t size() const { return size_; }
  void AddText(std::string text) {
    size_ += text.size();
    segments_.push_back({std::move(text), 0, 0});
  }
  void AddSlice(ByteRange r) {
    size_ += r.last - r.first + 1;
    segments_.push_back({{}, r.first, r.last - r.first + 1});
  }
  // Sends up to `limit` bytes (at most one chunk) from body offset `offset`; false when the file
  // gave fewer bytes than it had when the answer began (cut short in place, say) or the client went.
  bool Send(uint64_t offset, uint64_t limit, httplib::DataSink& sink) {
    uint64_t start = 0;
    for (const Segment& s : segments_) {
      const uint64_t length = s.text.empty() ? s.sliceLength : s.text.size();
      if (offset >= start + length) {
        start += length;
        continue;
      }
      const size_t n = static_cast<size_t>(std::min({limit, uint64_t{kChunkBytes}, start + length - offset}));
      if (!s.text.empty()) return sink.write(s.text.data() + (offset - start), n);
      buffer_.resize(kChunkBytes);
      ssize_t got;
      do got = ::pread(fd_, buffer_.data(), n, static_cast<off_t>(s.sliceOffset + (offset - start)));
      while (got < 0 && errno == EINTR);
      return got > 0 && sink.write(buffer_.data(), static_cast<size_t>(got));
    }
    return false;
  }

 private:
  struct Segment {
    std::string text;  // a text, or (when empty) a slice of the file
    uint64_t sliceOffset, sliceLength;
  };
  const int fd_;
  const uint64_t fileSize_;
  uint64_t size_ = 0;
  std::vector<Segment> segments_;
  std::vector<char> buffer_;
};

// The separator of the parts of a multi-range answer; random, so that no file's bytes hold it.
std::string MakeBoundary() {
  static std::mutex mutex;
  static std::mt19937_64 random{std::random_device{}()};
  std::lock_guard lock(mutex);
  return fmt::format("bootlayer-byteranges-{:016x}{:016x}", random(), random());
}

std::string ContentRange(ByteRange r, uint64_t size) { return fmt::format("bytes {}-{}/{}", r.first, r.last, size); }

// Answers one content request; relative is the path below the prefix.
void Serve(const ContentServerOptions& options, const std::string& relative, const httplib::Request& req,
           httplib::Response& res) {
  // httplib would cut the answer by req.ranges itself after this handler, without clipping them to
  // the file (and with a total of 0 in the parts of a streamed multi-range answer): the ranges are
  // answered here, so none are left for it. httplib's Request is not const; only the handler's view.
  const_cast<httplib::Request&>(req).ranges.clear();
  auto faults = options.faults;
  if (faults) faults->Count(req.path);
  auto fault = faults ? faults->Take(req.path) : std::nullopt;
  if (fault && fault->delaySeconds > 0 &&
      !WaitWhileConnected(*faults, fault->delaySeconds, req.remote_port, req.local_port)) {
    res.status = 503;
    return;
  }
  if (fault && fault->dropConnection) {
    DropConnection(req);
    return;
  }
  if (fault && fault->status != 0) {
    res.status = fault->status;
    return;
  }
  auto file = Resolve(options.root, relative);
  if (!file) {
    res.status = 400;
    res.set_content("bad path", "text/plain");
    return;
  }
  // Served only when the real file (links followed) lies inside the real root.
  std::error_code ec, rootEc;
  const fs::path real = fs::canonical(*file, ec);
  const fs::path realRoot = fs::canonical(options.root, rootEc);
  if (ec || rootEc || !Inside(real, realRoot) || !fs::is_regular_file(real, ec)) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
  // Not blocking: a file swapped for a FIFO after the check above must not hold the worker.
  const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    res.status = 500;
    return;
  }
  auto body = std::make_shared<FileBody>(fd, static_cast<uint64_t>(st.st_size));
  if (!S_ISREG(st.st_mode)) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
  const uint64_t size = body->fileSize();
  std::string type = file->extension() == ".json"                                  ? "application/json"
                     : file->extension() == ".txt" || file->extension() == ".hash" ? "text/plain"
                                                                                   : "application/octet-stream";
  const RangeAsk ask = ReadRangeAsk(req, size);
  if (ask.kind == RangeAsk::Kind::TooMany || ask.kind == RangeAsk::Kind::Unsatisfiable) {
    res.status = 416;
    res.set_header("Content-Range", fmt::format("bytes */{}", size));
    return;
  }
  if (ask.kind == RangeAsk::Kind::Whole) {
    res.status = 200;
    if (size > 0) body->AddSlice({0, size - 1});
  } else if (ask.ranges.size() == 1) {
    res.status = 206;
    res.set_header("Content-Range", ContentRange(ask.ranges[0], size));
    body->AddSlice(ask.ranges[0]);
  } else {
    res.status = 206;
    const std::string boundary = MakeBoundary();
    for (const ByteRange& r : ask.ranges) {
      body->AddText(
          fmt::format("--{}\r\nContent-Type: {}\r\nContent-Range: {}\r\n\r\n", boundary, type, ContentRange(r, size)));
      body->AddSlice(r);
      body->AddText("\r\n");
    }
    body->AddText(fmt::format("--{}--\r\n", boundary));
    type = "multipart/byteranges; boundary=" + boundary;
  }
  if (body->size() == 0) {
    res.set_content("", type);
    return;
  }
  const size_t stall = fault ? fault->stallAfterBytes : std::numeric_limits<size_t>::max();
  const int remotePort = req.remote_port, localPort = req.local_port;
  const std::string path = req.path;
  res.set_content_provider(
      static_cast<size_t>(body->size()), type, [=](size_t offset, size_t length, httplib::DataSink& sink) {
        if (offset >= stall) {
          if (faults) faults->CountStall(path);
          if (faults) WaitWhileConnected(*faults, 3600, remotePort, localPort);  // until Stop() or the client goes
          return false;
        }
        return body->Send(offset, std::min(length, stall - offset), sink);
      });
}

}  // namespace

void RegisterContentRoutes(httplib::Server& server, const ContentServerOptions& options) {
  const std::string prefix = std::regex_replace(options.prefix, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  const std::string pattern = fmt::format("^{}/(.*)$", prefix);
  server.Get(pattern, [options](const httplib::Request& req, httplib::Response& res) {
    Serve(options, req.matches[1].str(), req, res);
  });
  // httplib answers a Range header it cannot parse with 416 before any route runs; such a header
  // is ignored (RFC 9110), so the content path is answered here as if it had none.
  AddErrorHandler(server, [options, route = std::regex(pattern)](const httplib::Request& req, httplib::Response& res) {
    std::smatch m;
    if (res.status != 416 || !req.matches.empty() || (req.method != "GET" && req.method != "HEAD") ||
        !std::regex_match(req.path, m, route))
      return httplib::Server::HandlerResponse::Unhandled;
    Serve(options, m[1].str(), req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
}

}  // namespace devserver
