// The local content endpoint.
#include "ContentServer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include <httplib.h>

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

// At most this many ranges per request: each range of a multi-range answer is a copy of the
// file's bytes, so a long list would multiply the answer (and the memory it takes).
constexpr size_t kMaxRanges = 8;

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

}  // namespace

void RegisterContentRoutes(httplib::Server& server, const ContentServerOptions& options) {
  const std::string prefix = std::regex_replace(options.prefix, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  const std::string pattern = fmt::format("^{}/(.*)$", prefix);
  auto handler = [options](const httplib::Request& req, httplib::Response& res) {
    auto faults = options.faults;
    if (faults) faults->Count(req.path);
    auto fault = faults ? faults->Take(req.path) : std::nullopt;
    if (fault && fault->delaySeconds > 0 && !WaitWhileConnected(*faults, fault->delaySeconds, req.remote_port, req.local_port)) {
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
    auto file = Resolve(options.root, req.matches[1].str());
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
    if (req.ranges.size() > kMaxRanges) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(fs::file_size(real, ec)));
      return;
    }
    std::ifstream in(real, std::ios::binary);
    auto body = std::make_shared<std::string>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      res.status = 500;
      return;
    }
    std::string type = file->extension() == ".json" ? "application/json"
                       : file->extension() == ".txt" || file->extension() == ".hash" ? "text/plain"
                                                                                       : "application/octet-stream";
    size_t stall = fault ? fault->stallAfterBytes : std::numeric_limits<size_t>::max();
    if (stall >= body->size()) {
      res.set_content(*body, type);
      return;
    }
    const int remotePort = req.remote_port, localPort = req.local_port;
    const std::string path = req.path;
    res.set_content_provider(body->size(), type, [=](size_t offset, size_t length, httplib::DataSink& sink) {
      if (offset >= stall) {
        if (faults) faults->CountStall(path);
        if (faults) WaitWhileConnected(*faults, 3600, remotePort, localPort);  // until Stop() or the client goes
        return false;
      }
      size_t n = std::min({length, size_t{1} << 20, stall - offset});
      return sink.write(body->data() + offset, n);
    });
  };
  server.Get(pattern, handler);
}

}  // namespace devserver
