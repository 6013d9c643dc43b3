// The local backend service's server loop.
#include "DevServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace devserver {

namespace {

// Connections waiting to be accepted. httplib listens with a backlog of 5: a burst of clients
// connecting at once would lose their handshakes and wait a second or more for the retry.
constexpr int kListenBacklog = 1024;

// httplib's server with its listening socket in reach, and a list of error handlers in place of
// httplib's one.
class HttpServer : public httplib::Server {
 public:
  HttpServer() {
    set_error_handler(HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
      for (const auto& handler : errorHandlers_)
        if (handler(req, res) == HandlerResponse::Handled) return HandlerResponse::Handled;
      return HandlerResponse::Unhandled;
    }));
  }
  socket_t ListenSocket() const { return svr_sock_; }
  // Read by the workers without a lock: added to before the server starts only.
  void AddErrorHandler(HandlerWithResponse handler) { errorHandlers_.push_back(std::move(handler)); }

 private:
  std::vector<HandlerWithResponse> errorHandlers_;
};

// Runs each connection on a worker thread of its own, up to `max` at once; threads start as
// connections need them (none waits while fewer than `max` are busy) and stay for the next ones.
// httplib's own pool starts all of its threads up front.
class WorkerPool : public httplib::TaskQueue {
 public:
  explicit WorkerPool(size_t max) : max_(max) {}
  ~WorkerPool() override = default;

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() > idle_ && threads_.size() < max_)
      threads_.emplace_back([this] { Work(); });
    else
      cond_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
    }
    cond_.notify_all();
    for (auto& t : threads_) t.join();  // the listening loop has ended: nothing is enqueued any more
  }

 private:
  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      cond_.wait(lock, [this] { return !jobs_.empty() || shutdown_; });
      --idle_;
      if (jobs_.empty()) return;  // shut down, every job done
      std::function<void()> fn = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  const size_t max_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool shutdown_ = false;
};

}  // namespace

DevServer::DevServer(DevServerOptions options)
    : options_(std::move(options)), backend_(options_.store, options_.limits), http_(std::make_unique<HttpServer>()) {
  const size_t workers = static_cast<size_t>(std::max(1, options_.workers));
  http_->new_task_queue = [workers] { return new WorkerPool(workers); };
  http_->set_read_timeout(options_.readTimeoutSeconds, 0);
  http_->set_write_timeout(options_.writeTimeoutSeconds, 0);
  http_->set_keep_alive_timeout(options_.keepAliveSeconds);
  http_->set_keep_alive_max_count(static_cast<size_t>(std::max(1, options_.keepAliveMaxCount)));
  // On the listening socket, inherited by every accepted one: without it an answer written in two
  // parts (headers, then body) waits for the client's delayed acknowledgement, some 40 ms a request
  // on a kept-alive connection.
  http_->set_tcp_nodelay(true);
}

DevServer::~DevServer() { Stop(); }

void DevServer::Bind() {
  if (options_.port == 0) {
    port_ = http_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
  } else {
    if (!http_->bind_to_port("127.0.0.1", options_.port))
      throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(options_.port));
    port_ = options_.port;
  }
  // Listening again on a listening socket only changes its backlog.
  if (::listen(static_cast<HttpServer&>(*http_).ListenSocket(), kListenBacklog) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port_));
  backend_.baseUrl = baseUrl();
}

void DevServer::Start() {
  Bind();
  thread_ = std::thread([this] { http_->listen_after_bind(); });
  // stop() before the loop runs would be lost, so wait for it to run.
  while (!http_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void DevServer::Run() {
  Bind();
  http_->listen_after_bind();
}

void DevServer::Stop() {
  http_->stop();
  if (thread_.joinable()) thread_.join();
}

void AddErrorHandler(httplib::Server& server, httplib::Server::HandlerWithResponse handler) {
  if (auto* own = dynamic_cast<HttpServer*>(&server))
    own->AddErrorHandler(std::move(handler));
  else
    server.set_error_handler(std::move(handler));
}

std::string DevServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace devserver
