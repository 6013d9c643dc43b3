// An in-test HTTP server on 127.0.0.1 (ephemeral port, own thread) with fault injection.
//
//   testing_support::LoopbackServer server;
//   server.Serve("/a.txt", "hello");                       // GET /a.txt -> 200 "hello"
//   server.Serve("/slow", "x", {.delaySeconds = 0.5});     // answers after 0.5 s
//   server.Serve("/stall", body, {.stallAfterBytes = 10}); // sends 10 bytes, then hangs
//   server.Serve("/gone", "", {.status = 404});
//   server.Serve("/drop", "", {.dropConnection = true});   // closes without an answer
//   server.Start();
//   auto url = server.Url("/a.txt");
// MakeSelfSignedCertificate() writes a certificate for 127.0.0.1 for an HTTPS server.
// Routes may also be added through raw() before Start(). Stop() (or the destructor) ends every
// wait and stall at once and joins the thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace testing_support {

struct Fault {
  double delaySeconds = 0;                                      // wait before answering
  int status = 200;                                             // status of the answer
  size_t stallAfterBytes = std::numeric_limits<size_t>::max();  // send this much of the body, then hang
  bool dropConnection = false;                                  // close the connection without an answer
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string body;
  std::map<std::string, std::string> headers;  // names as sent
};

class LoopbackServer {
 public:
  // PEM files of a TLS server certificate and its key.
  struct Tls {
    std::string certPath;
    std::string keyPath;
  };
  LoopbackServer();
  // An HTTPS server with this certificate.
  explicit LoopbackServer(const Tls& tls);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Answers GET (and HEAD) of path with body; faults as given. The body is shared, not copied per request.
  void Serve(const std::string& path, std::string body, Fault fault = {},
             std::string contentType = "application/octet-stream");
  // Answers PUT and POST of path with status and reply (the request is recorded).
  void Accept(const std::string& path, std::string reply = "ok", int status = 200,
              std::string contentType = "text/plain");
  // Answers GET of path with a redirect to location (relative or absolute).
  void Redirect(const std::string& path, const std::string& location, int status = 302);
  // The underlying server, for routes of any shape (before Start()).
  httplib::Server& raw();

  void Start();
  void Stop();
  bool running() const { return running_; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port><path>" ("https://" for a TLS server)
  std::string Url(const std::string& path) const;

  std::vector<RecordedRequest> requests() const;
  int RequestCount(const std::string& path) const;

  // Applies a fault to the answer being built (for raw() routes); returns false when the
  // connection was dropped or the server is stopping.
  bool ApplyFault(const Fault& fault, const httplib::Request& req, httplib::Response& res,
                  std::shared_ptr<const std::string> body, const std::string& contentType);

 private:
  void Record(const httplib::Request& req);
  // Waits up to seconds, or until Stop(); true when the full time passed.
  bool WaitFor(double seconds);
  void DropConnection(const httplib::Request& req);

  void Init();
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<RecordedRequest> requests_;
};

// Writes a self-signed certificate for 127.0.0.1 (cert.pem, cert.der, key.pem) into dir with the
// openssl tool; throws std::runtime_error when that fails.
LoopbackServer::Tls MakeSelfSignedCertificate(const std::string& dir);

}  // namespace testing_support
