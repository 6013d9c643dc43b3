// The local backend service on 127.0.0.1: its state, its fault injection and its routes, served
// by cpp-httplib on a thread of its own. Tests run it in-process on an ephemeral port:
//
//   devserver::DevServer server({.store = {.titleId = "T1"}});
//   devserver::RegisterBackendRoutes(server.http(), server.backend());
//   server.Start();                      // binds 127.0.0.1:<free port>
//   engine::Settings::SetValue("backendEndpoint", server.baseUrl());
#pragma once

#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "BackendStore.h"
#include "FaultInjector.h"

namespace devserver {

struct Backend {
  explicit Backend(StoreOptions options) : store(std::move(options)) {}
  BackendStore store;
  FaultInjector faults;
};

// Protocol paths (docs/backend-protocol.md) and the admin endpoint, which answers loopback only.
void RegisterBackendRoutes(httplib::Server& server, Backend& backend);

struct DevServerOptions {
  // Port on 127.0.0.1; 0 picks a free one.
  int port = 0;
  StoreOptions store;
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
