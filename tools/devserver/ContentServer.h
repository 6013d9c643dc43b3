// The local content endpoint: serves a content folder (what `contentbuild catalog build` writes
// under OUT/remote) over HTTP, with faults that tests and the demo switch on per path.
//
//   httplib::Server server;
//   devserver::ContentServerOptions options;
//   options.root = "out/remote";          // GET <prefix>/Android/core.bundle -> out/remote/Android/core.bundle
//   options.prefix = "/Zentra21";
//   options.faults = std::make_shared<devserver::ContentFaults>();
//   devserver::RegisterContentRoutes(server, options);
//   options.faults->Set("/Zentra21/Android/core.bundle", {.status = 500, .count = 2});
//   server.listen("127.0.0.1", 8080);
//   ...
//   options.faults->Stop();               // releases stalled answers before server.stop()
//
// Paths are mapped below root only: a path with "..", a back-slash or a NUL is refused (400),
// a missing file, a folder or a file whose real path (links followed) lies outside root answers
// 404. Files are opened when asked for and read as they are sent, a chunk at a time. Range
// headers are answered as RFC 9110 says (clipped, 416 when none is satisfiable, ignored when they
// do not parse); more than 8 ranges in one request answer 416. A delay or a stall ends when the
// client goes (or at Stop()).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace devserver {

struct ContentFault {
  double delaySeconds = 0;                                      // wait before answering
  int status = 0;                                               // answer this status with an empty body (0: none)
  size_t stallAfterBytes = std::numeric_limits<size_t>::max();  // send this much of the body, then hang
  bool dropConnection = false;                                  // close the connection without an answer
  int count = -1;                                               // answers it applies to; -1: until cleared

  // Reads the admin endpoint's JSON form (every member optional but "path", which the caller
  // reads): delaySeconds 0 to 60, status 0 or 100 to 599, stallAfterBytes a whole number >= 0,
  // dropConnection a boolean, count positive or -1. Throws std::invalid_argument otherwise.
  static ContentFault FromJson(const nlohmann::json& j);
};

// Faults by request path; safe to change from any thread while the server runs.
class ContentFaults {
 public:
  void Set(const std::string& path, ContentFault fault);
  void Clear(const std::string& path);
  void ClearAll();
  // The fault for this answer (counted down), if any.
  std::optional<ContentFault> Take(const std::string& path);
  // Ends every delay and stall at once (before stopping the server).
  void Stop();
  // Waits up to seconds or until Stop(); true when the full time passed.
  bool WaitFor(double seconds);
  size_t RequestCount(const std::string& path) const;
  void Count(const std::string& path);
  // Answers to path that a stall holds or held, their first bytes sent.
  size_t StallCount(const std::string& path) const;
  void CountStall(const std::string& path);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, ContentFault> faults_;
  std::map<std::string, size_t> counts_;
  std::map<std::string, size_t> stalls_;
};

struct ContentServerOptions {
  std::string root;                       // the content folder
  std::string prefix;                     // URL path prefix ("" or "/Zentra21"); no trailing "/"
  std::shared_ptr<ContentFaults> faults;  // optional
};

// Adds GET (and HEAD) routes under prefix that serve the files below root, and an error handler
// (AddErrorHandler) that answers those paths when httplib refused their Range header itself.
void RegisterContentRoutes(httplib::Server& server, const ContentServerOptions& options);

// Adds POST/DELETE /admin/content-faults (loopback only) to set and clear faults while serving.
void RegisterContentAdminRoutes(httplib::Server& server, std::shared_ptr<ContentFaults> faults);

}  // namespace devserver
