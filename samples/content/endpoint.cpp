// sample_endpoint: the dev server's backend service and content endpoint in one process on
// 127.0.0.1, for the demo:
//
//   sample_endpoint --content-dir DIR [--port N] [--port-file PATH] [--title-id ID] [--db PATH]
//
// DIR is served under /Zentra21 (files are read when asked for, so replacing them publishes new
// content); the backend's content root ("get_content_url") is http://127.0.0.1:<port>/Zentra21.
// Admin routes of the dev server (title data, faults, events) answer on the same port.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <unistd.h>

#include "ContentServer.h"
#include "DevServer.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Usage() {
  std::cerr << "usage: sample_endpoint --content-dir DIR [--port N] [--port-file PATH] [--title-id ID] [--db PATH]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  devserver::DevServerOptions options;
  std::string contentDir, portFile;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    if (arg == "--port") options.port = std::atoi(value.c_str());
    else if (arg == "--db") options.store.databasePath = value;
    else if (arg == "--title-id") options.store.titleId = value;
    else if (arg == "--content-dir") contentDir = value;
    else if (arg == "--port-file") portFile = value;
    else return Usage();
  }
  if (contentDir.empty()) return Usage();
  try {
    devserver::DevServer server(options);
    devserver::RegisterBackendRoutes(server.http(), server.backend());
    auto faults = std::make_shared<devserver::ContentFaults>();
    devserver::RegisterContentRoutes(server.http(), {.root = contentDir, .prefix = "/Zentra21", .faults = faults});
    server.http().set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::fprintf(stderr, "%s %s -> %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    server.Start();
    server.store().SetContentRoot(server.baseUrl() + "/Zentra21");
    if (!portFile.empty()) {
      std::string tmp = portFile + ".tmp";
      std::ofstream(tmp) << server.port() << "\n";
      std::rename(tmp.c_str(), portFile.c_str());
    }
    std::fprintf(stderr, "sample_endpoint listening on %s\n", server.baseUrl().c_str());
    while (!g_stop) pause();
    faults->Stop();
    server.Stop();
  } catch (const std::exception& e) {
    std::cerr << "sample_endpoint: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
