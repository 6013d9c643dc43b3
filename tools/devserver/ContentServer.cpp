// The local content endpoint.
#include "ContentServer.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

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

// ---------------------------------------------------------------------------------------------
// Routes

namespace {

// Shuts down the socket of this request (found by its two ports): the client gets no answer.
void DropConnection(const httplib::Request& req) {
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_in local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || local.sin_family != AF_INET) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    // The server's side of the connection: its peer is the client's port.
    if (ntohs(peer.sin_port) == req.remote_port && (req.local_port <= 0 || ntohs(local.sin_port) == req.local_port)) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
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
  std::string pattern = "^" + std::regex_replace(options.prefix, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "/(.*)$";
  auto handler = [options](const httplib::Request& req, httplib::Response& res) {
    auto faults = options.faults;
    if (faults) faults->Count(req.path);
    auto fault = faults ? faults->Take(req.path) : std::nullopt;
    if (fault && fault->delaySeconds > 0 && !faults->WaitFor(fault->delaySeconds)) {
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
    std::error_code ec;
    if (!fs::is_regular_file(*file, ec)) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    std::ifstream in(*file, std::ios::binary);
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
    res.set_content_provider(body->size(), type, [body, stall, faults](size_t offset, size_t length, httplib::DataSink& sink) {
      if (offset >= stall) {
        if (faults) faults->WaitFor(3600);  // until Stop()
        return false;
      }
      size_t n = std::min({length, size_t{1} << 20, stall - offset});
      return sink.write(body->data() + offset, n);
    });
  };
  server.Get(pattern, handler);
}

}  // namespace devserver
