// The local backend service on 127.0.0.1: its state, its fault injection and its routes, served
// by cpp-httplib on a thread of its own. Tests run it in-process on an ephemeral port:
//
//   devserver::DevServer server({.store = {.titleId = "T1"}});
//   devserver::RegisterBackendRoutes(server.http(), server.backend());
//   server.Start();                      // binds 127.0.0.1:<free port>
//   engine::Settings::SetValue("backendEndpoint", server.baseUrl());
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "BackendStore.h"
#include "FaultInjector.h"

namespace devserver {

// Size limits of requests; a larger one is answered 413 with the error shape.
struct RequestLimits {
  // Body of an operation (and of an admin request).
  size_t maxBodyBytes = size_t{1} << 20;
  // Bytes sent to one upload address.
  size_t maxBlobBytes = size_t{64} << 20;
};

struct Backend {
  explicit Backend(StoreOptions options, RequestLimits requestLimits = {})
      : store(std::move(options)), limits(requestLimits) {}
  BackendStore store;
  FaultInjector faults;
  RequestLimits limits;
  // The server's own address ("http://127.0.0.1:<port>"), set once it is bound; upload addresses
  // are built on it (never on the client's Host header).
  std::string baseUrl;
};

// Protocol paths (docs/backend-protocol.md) and the admin endpoint, which answers loopback only;
// also installs the request size limits on the server.
void RegisterBackendRoutes(httplib::Server& server, Backend& backend);

// Adds an error handler (httplib keeps one per server) before the server starts. On a DevServer's
// server the handlers added run in that order until one answers, so the backend and the content
// endpoint each keep theirs; on another server the handler replaces the one before.
void AddErrorHandler(httplib::Server& server, httplib::Server::HandlerWithResponse handler);

struct DevServerOptions {
  // Port on 127.0.0.1; 0 picks a free one.
  int port = 0;
  StoreOptions store;
  RequestLimits limits{};
  // Connections served at once: each open connection (an idle or slow one included) holds one
  // worker thread until it closes, so there may be many, each mostly asleep. Threads start as
  // connections need them.
  int workers = 512;
  // A connection is closed when a read waits longer than readTimeoutSeconds for the next bytes,
  // a write cannot go on for writeTimeoutSeconds, or no next request arrives within
  // keepAliveSeconds; after keepAliveMaxCount requests it is closed as well.
  int readTimeoutSeconds = 2;
  int writeTimeoutSeconds = 5;
  int keepAliveSeconds = 2;
  int keepAliveMaxCount = 100;
};

class DevServer {
 public:
  explicit DevServer(DevServerOptions options);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  httplib::Server& http() { return *http_; }
  Backend& backend() { return backend_; }
  BackendStore& store() { return backend_.store; }
  FaultInjector& faults() { return backend_.faults; }

  // Binds 127.0.0.1 and serves on a thread; throws std::runtime_error when the port is taken.
  void Start();
  // Stops serving (waits for answers in progress).
  void Stop();
  // Serves on the calling thread until stopped (the executable).
  void Run();
  int port() const { return port_; }
  std::string baseUrl() const;

 private:
  void Bind();
  DevServerOptions options_;
  Backend backend_;
  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace devserver
