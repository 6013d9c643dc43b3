// A loopback HTTP server for download benchmarks: GET <path> answers one body, streamed 1 MiB at
// a time, from its own thread.
#pragma once

#include <algorithm>
#include <string>
#include <thread>

#include <httplib.h>

namespace bench_support {

class BodyServer {
 public:
  // body must outlive the server.
  BodyServer(std::string path, const std::string& body) : path_(std::move(path)) {
    http_.Get(path_, [&body](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(body.size(), "application/octet-stream",
                               [&body](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(body.data() + offset, std::min(length, size_t{1} << 20));
                               });
    });
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::yield();
  }
  ~BodyServer() {
    http_.stop();
    thread_.join();
  }
  BodyServer(const BodyServer&) = delete;
  BodyServer& operator=(const BodyServer&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + path_; }

 private:
  httplib::Server http_;
  std::thread thread_;
  std::string path_;
  int port_ = 0;
};

}  // namespace bench_support
