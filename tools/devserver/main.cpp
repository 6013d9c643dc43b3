// devserver: the local backend service and content endpoint on 127.0.0.1.
//
//   devserver [--port N] [--db PATH] [--title-id ID] [--content-root URL] [--port-file PATH]
//             [--content-dir DIR]
//
// With --content-dir, DIR is served under /Zentra21 (files are read when asked for, so replacing
// them publishes new content) and, unless --content-root is given, the backend's content root
// ("get_content_url") is http://127.0.0.1:<port>/Zentra21. Content faults are set through
// /admin/content-faults.
// With --port 0 (the default) a free port is chosen; --port-file receives it once the server
// listens, so that scripts and tests can start it as a child process.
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

struct Options {
  devserver::DevServerOptions server;
  std::string portFile;
  std::string contentDir;
  std::shared_ptr<devserver::ContentFaults> contentFaults = std::make_shared<devserver::ContentFaults>();
};

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

int Usage() {
  std::cerr << "usage: devserver [--port N] [--db PATH] [--title-id ID] [--content-root URL] [--port-file PATH]\n"
               "                 [--content-dir DIR]\n";
  return 2;
}

// Every route the process serves is registered here.
void RegisterRoutes(devserver::DevServer& server, const Options& options) {
  devserver::RegisterBackendRoutes(server.http(), server.backend());
  if (!options.contentDir.empty()) {
    devserver::RegisterContentRoutes(server.http(),
                                     {.root = options.contentDir, .prefix = "/Zentra21", .faults = options.contentFaults});
    devserver::RegisterContentAdminRoutes(server.http(), options.contentFaults);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    if (arg == "--port") options.server.port = std::atoi(value.c_str());
    else if (arg == "--db") options.server.store.databasePath = value;
    else if (arg == "--title-id") options.server.store.titleId = value;
    else if (arg == "--content-root") options.server.store.contentRoot = value;
    else if (arg == "--port-file") options.portFile = value;
    else if (arg == "--content-dir") options.contentDir = value;
    else return Usage();
  }
  try {
    devserver::DevServer server(options.server);
    RegisterRoutes(server, options);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    server.http().set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::fprintf(stderr, "%s %s -> %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });
    server.Start();
    if (!options.contentDir.empty() && options.server.store.contentRoot.empty())
      server.store().SetContentRoot(server.baseUrl() + "/Zentra21");
    if (!options.portFile.empty()) {
      std::string tmp = options.portFile + ".tmp";
      std::ofstream(tmp) << server.port() << "\n";
      std::rename(tmp.c_str(), options.portFile.c_str());
    }
    std::fprintf(stderr, "devserver listening on %s\n", server.baseUrl().c_str());
    while (!g_stop) pause();
    options.contentFaults->Stop();
    server.Stop();
  } catch (const std::exception& e) {
    std::cerr << "devserver: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
