// The loopback test server.
#include "common/LoopbackServer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include <httplib.h>

namespace testing_support {

// Runs an httplib server on a background thread and answers from routes registered beforehand. The
// route helpers record each request under the mutex and then build the answer, with faults applied
// by ApplyFault. Delays and stalls sleep on the condition variable instead of a plain sleep, so
// Stop can wake them and then join the thread.
LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) { Init(); }

LoopbackServer::LoopbackServer(const Tls& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.certPath.c_str(), tls.keyPath.c_str())), tls_(true) {
  if (!server_->is_valid()) throw std::runtime_error("loopback server: bad TLS certificate or key");
  Init();
}

void LoopbackServer::Init() {
  // An idle kept-alive connection can hold a worker until this timeout, so a short one keeps Stop
  // quick.
  server_->set_keep_alive_timeout(1);
  server_->set_read_timeout(5, 0);
  server_->set_write_timeout(5, 0);
}

LoopbackServer::~LoopbackServer() { Stop(); }

httplib::Server& LoopbackServer::raw() { return *server_; }

void LoopbackServer::Start() {
  if (running_) return;
  // Binding happens on the caller's thread, so port_ is known and a failure throws here, before
  // any thread exists.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("loopback server: cannot bind 127.0.0.1");
  // Reset before serving, or each wait after an earlier Stop would end at once.
  stopping_ = false;
  running_ = true;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket is bound, so clients can connect at once; Stop() needs the loop to be running.
  while (!server_->is_running()) std::this_thread::yield();
}

void LoopbackServer::Stop() {
  if (!running_) return;
  {
    // Setting the flag under the mutex keeps a handler from missing the wake-up between testing
    // stopping_ and going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Wakes sleeping handlers before the join, which a stalled one could otherwise hold up for an
  // hour.
  cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
  running_ = false;
}

std::string LoopbackServer::Url(const std::string& path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

void LoopbackServer::Record(const httplib::Request& req) {
  RecordedRequest r{req.method, req.path, req.body, {}};
  // A plain map keeps one value for a header sent twice.
  for (auto& [k, v] : req.headers) r.headers[k] = v;
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(r));
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int LoopbackServer::RequestCount(const std::string& path) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (auto& r : requests_) n += r.path == path;
  return n;
}

bool LoopbackServer::WaitFor(double seconds) {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's value, so a spurious wake-up keeps waiting and true means
  // stopping; the negation turns that into "time passed". The lock is released during the wait, so
  // other requests can still be recorded.
  return !cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_.load(); });
}

void LoopbackServer::DropConnection(const httplib::Request& req) {
  // Finds this connection's socket by its two ports and shuts it down: the client gets no answer.
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_in local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || local.sin_family != AF_INET) continue;
    // The listening socket shares the local port but has no peer, so it is skipped here.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    // The client's socket may be in this same process with the ports swapped. With server port
    // 8080 and client port 50000, only the end with local 8080 and peer 50000 matches. shutdown
    // ends the traffic but leaves the descriptor open for httplib to close.
    if (ntohs(local.sin_port) == port_ && ntohs(peer.sin_port) == req.remote_port) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

bool LoopbackServer::ApplyFault(const Fault& fault, const httplib::Request& req, httplib::Response& res,
                                std::shared_ptr<const std::string> body, const std::string& contentType) {
  // The delay comes first, so a dropped connection can also be a late one.
  if (fault.delaySeconds > 0 && !WaitFor(fault.delaySeconds)) return false;
  if (fault.dropConnection) {
    DropConnection(req);
    return false;
  }
  res.status = fault.status;
  if (!body) body = std::make_shared<const std::string>();
  size_t size = body->size();
  size_t stall = fault.stallAfterBytes;
  // Bodies up to 1 MiB that never reach the stall point are set whole; larger or stalling ones are
  // streamed.
  if (stall >= size && size <= (size_t{1} << 20)) {
    res.set_content(*body, contentType);
    return true;
  }
  // The full size is announced even when the body will stall, so the client keeps waiting for the
  // rest. The lambda holds the shared body because it runs after the handler has returned.
  res.set_content_provider(size, contentType,
                           [this, body, stall](size_t offset, size_t length, httplib::DataSink& sink) {
                             if (offset >= stall) {
                               WaitFor(3600);  // until Stop()
                               return false;
                             }
                             // Stops exactly at the stall point: for a 3 MiB body stalling at 1.5
                             // MiB the writes are 1 MiB and 0.5 MiB, then the branch above waits.
                             size_t n = std::min({length, size_t{1} << 20, stall - offset});
                             return sink.write(body->data() + offset, n);
                           });
  return true;
}

void LoopbackServer::Serve(const std::string& path, std::string body, Fault fault, std::string contentType) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  server_->Get(path, [this, shared, fault, contentType](const httplib::Request& req, httplib::Response& res) {
    Record(req);
    ApplyFault(fault, req, res, shared, contentType);
  });
}

void LoopbackServer::Accept(const std::string& path, std::string reply, int status, std::string contentType) {
  auto handler = [this, reply, status, contentType](const httplib::Request& req, httplib::Response& res) {
    Record(req);
    res.status = status;
    res.set_content(reply, contentType);
  };
  server_->Put(path, handler);
  server_->Post(path, handler);
}

void LoopbackServer::Redirect(const std::string& path, const std::string& location, int status) {
  server_->Get(path, [this, location, status](const httplib::Request& req, httplib::Response& res) {
    Record(req);
    res.status = status;
    res.set_header("Location", location);
  });
}

}  // namespace testing_support

namespace testing_support {

LoopbackServer::Tls MakeSelfSignedCertificate(const std::string& dir) {
  std::string cert = dir + "/cert.pem", key = dir + "/key.pem", der = dir + "/cert.der";
  // The address is also given as subjectAltName, where clients look when checking an IP address.
  // -nodes leaves the key unencrypted, so no passphrase is asked for.
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key + "' -out '" + cert +
      "' >/dev/null 2>&1"
      " && openssl x509 -in '" +
      cert + "' -outform DER -out '" + der + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make a test certificate with the openssl tool");
  return {cert, key};
}

}  // namespace testing_support
