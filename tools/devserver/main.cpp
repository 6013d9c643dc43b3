// devserver: the local backend service and content endpoint on 127.0.0.1.
//
// `devserver --help` lists every option with its default and the admin routes (the text below,
// kHelp). With --content-dir, DIR is served under /Zentra21 (files are read when asked for, so
// replacing them publishes new content) and, unless --content-root is given, the backend's
// content root ("get_content_url") is http://127.0.0.1:<port>/Zentra21. With --port 0 (the
// default) a free port is chosen; --port-file receives it once the server listens, so that
// scripts and tests can start it as a child process. A content folder that does not exist, or a
// port file that cannot be written, is refused before anything starts (status 2, as every bad
// option).
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include <sys/stat.h>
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

// The help text, with the defaults of DevServerOptions.
std::string HelpText() {
  const devserver::DevServerOptions d;
  return fmt::format(R"(usage: devserver [OPTION VALUE]...

The local backend service (and, with --content-dir, the content endpoint) on 127.0.0.1.

Options:
  --port N                    port on 127.0.0.1; 0 picks a free one (default 0)
  --port-file PATH            write the port to PATH once the server listens (default: none)
  --db PATH                   SQLite file of the backend's state (default ":memory:")
  --title-id ID               the only title identifier accepted (default: any)
  --content-root URL          answer of the server function get_content_url (default: none, or
                              http://127.0.0.1:<port>/Zentra21 with --content-dir)
  --content-dir DIR           serve the files below DIR under /Zentra21 (default: none); files are
                              read when asked for, so replacing them publishes new content
  --workers N                 connections served at once, idle ones included (default {})
  --max-body-bytes N          largest JSON body of an operation; larger is answered 413
                              (default {})
  --max-blob-bytes N          largest upload sent to one upload address; larger is answered 413
                              (default {})
  --session-seconds N         lifetime of a session after its sign-in (default {})
  --pending-upload-seconds N  an initiated upload not finalized or aborted within N seconds is
                              dropped (default {})
  --help                      print this text and exit

Connections: a read that waits more than {} s for the next bytes, a write that cannot go on for
{} s, or no next request within {} s closes the connection; so does request number {} on it.

Admin routes (loopback clients only, JSON bodies; see docs/backend-protocol.md):
  POST   /admin/faults            add a fault or a list of faults (delay, fail, drop, garbage, truncate)
  DELETE /admin/faults            remove every fault
  POST   /admin/title-data        replace the remote configuration: {{"data": {{...}}, "title"?}}
  POST   /admin/accounts          create an account: {{"customId", "locations"?}}
  POST   /admin/player-data       write data of an account: {{"customId", "data", "scope"?}}
  POST   /admin/content-root      set the answer of get_content_url: {{"root"}}
  GET    /admin/events            the stored player events
  POST   /admin/content-faults    with --content-dir: a fault on one content path: {{"path",
                                  "delaySeconds"?, "status"?, "stallAfterBytes"?,
                                  "dropConnection"?, "count"?}}
  DELETE /admin/content-faults    with --content-dir: remove every content fault
)",
                     d.workers, d.limits.maxBodyBytes, d.limits.maxBlobBytes, d.store.sessionSeconds,
                     d.store.pendingUploadSeconds, d.readTimeoutSeconds, d.writeTimeoutSeconds, d.keepAliveSeconds,
                     d.keepAliveMaxCount);
}

int Usage(const std::string& problem) {
  std::cerr << "devserver: " << problem << "\n"
            << "Try 'devserver --help'.\n";
  return 2;
}

// A whole decimal number in [min, max], or nothing.
std::optional<long long> ParseNumber(const std::string& text, long long min, long long max) {
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE || v < min || v > max) return std::nullopt;
  return v;
}

// Creates a new file beside path under a name of its own ("<path>.XXXXXX", never an existing
// file) and returns its descriptor, its name in tmp; -1 with errno set when it cannot.
int CreateUniqueBeside(const std::string& path, std::string& tmp) {
  std::string name = path + ".XXXXXX";
  int fd = ::mkstemp(name.data());
  if (fd >= 0) {
    tmp = name;
    ::fchmod(fd, 0644);  // readable like any file the server writes, not only by its owner
  }
  return fd;
}

// Why the port file cannot be written at path (a trial write of its temporary file), or nothing.
std::optional<std::string> PortFileProblem(const std::string& path) {
  std::error_code ec;
  if (path.empty()) return std::string("--port-file takes a path, not ''");
  if (std::filesystem::is_directory(path, ec)) return fmt::format("--port-file '{}' is a folder", path);
  std::string tmp;
  int fd = CreateUniqueBeside(path, tmp);
  if (fd < 0) return fmt::format("--port-file '{}' cannot be written: {}", path, std::strerror(errno));
  ::close(fd);
  ::unlink(tmp.c_str());
  return std::nullopt;
}

// Why dir cannot be served, or nothing.
std::optional<std::string> ContentDirProblem(const std::string& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return std::nullopt;
  const bool exists = std::filesystem::exists(dir, ec);
  return fmt::format("--content-dir takes a folder; '{}' {}", dir, exists ? "is not one" : "does not exist");
}

// Writes the port through a temporary file, so that a reader never sees half of it.
void WritePortFile(const std::string& path, int port) {
  std::string tmp;
  int fd = CreateUniqueBeside(path, tmp);
  const std::string text = std::to_string(port) + "\n";
  bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  int error = errno;
  if (fd >= 0 && ::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written || std::rename(tmp.c_str(), path.c_str()) != 0) {
    if (written) error = errno;
    if (fd >= 0) ::unlink(tmp.c_str());
    throw std::runtime_error(fmt::format("cannot write the port file '{}': {}", path, std::strerror(error)));
  }
}

// Every route the process serves is registered here.
void RegisterRoutes(devserver::DevServer& server, const Options& options) {
  devserver::RegisterBackendRoutes(server.http(), server.backend());
  if (!options.contentDir.empty()) {
    devserver::RegisterContentRoutes(
        server.http(), {.root = options.contentDir, .prefix = "/Zentra21", .faults = options.contentFaults});
    devserver::RegisterContentAdminRoutes(server.http(), options.contentFaults);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  auto& serverOptions = options.server;
  // Options taking a number: where it goes and its range.
  struct NumberOption {
    const char* name;
    long long min, max;
    std::function<void(long long)> set;
  };
  const NumberOption numbers[] = {
      {"--port", 0, 65535, [&](long long v) { serverOptions.port = static_cast<int>(v); }},
      {"--workers", 1, 4096, [&](long long v) { serverOptions.workers = static_cast<int>(v); }},
      {"--max-body-bytes", 1, 1LL << 40,
       [&](long long v) { serverOptions.limits.maxBodyBytes = static_cast<size_t>(v); }},
      {"--max-blob-bytes", 1, 1LL << 40,
       [&](long long v) { serverOptions.limits.maxBlobBytes = static_cast<size_t>(v); }},
      {"--session-seconds", 1, 1LL << 40, [&](long long v) { serverOptions.store.sessionSeconds = v; }},
      {"--pending-upload-seconds", 1, 1LL << 40, [&](long long v) { serverOptions.store.pendingUploadSeconds = v; }},
  };
  bool portFileGiven = false, contentDirGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << HelpText();
      return 0;
    }
    if (i + 1 >= argc) return Usage(arg.rfind("--", 0) == 0 ? "missing value for " + arg : "unknown argument " + arg);
    std::string value = argv[++i];
    auto number =
        std::find_if(std::begin(numbers), std::end(numbers), [&](const NumberOption& n) { return arg == n.name; });
    if (number != std::end(numbers)) {
      auto v = ParseNumber(value, number->min, number->max);
      if (!v)
        return Usage(
            fmt::format("{} takes a whole number from {} to {}, not '{}'", arg, number->min, number->max, value));
      number->set(*v);
    } else if (arg == "--db")
      serverOptions.store.databasePath = value;
    else if (arg == "--title-id")
      serverOptions.store.titleId = value;
    else if (arg == "--content-root")
      serverOptions.store.contentRoot = value;
    else if (arg == "--port-file") {
      options.portFile = value;
      portFileGiven = true;
    } else if (arg == "--content-dir") {
      options.contentDir = value;
      contentDirGiven = true;
    } else
      return Usage("unknown option " + arg);
  }
  if (contentDirGiven)
    if (auto problem = ContentDirProblem(options.contentDir)) return Usage(*problem);
  if (portFileGiven)
    if (auto problem = PortFileProblem(options.portFile)) return Usage(*problem);
  try {
    // SIGINT and SIGTERM go to the main thread's sigwait below: blocked before any thread
    // starts (threads inherit the mask), so that none of the server's threads takes one.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    devserver::DevServer server(options.server);
    RegisterRoutes(server, options);
    server.http().set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::fprintf(stderr, "%s %s -> %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });
    server.Start();
    if (!options.contentDir.empty() && options.server.store.contentRoot.empty())
      server.store().SetContentRoot(server.baseUrl() + "/Zentra21");
    if (portFileGiven) WritePortFile(options.portFile, server.port());
    std::fprintf(stderr, "devserver listening on %s\n", server.baseUrl().c_str());
    int stopSignal = 0;
    sigwait(&stopSignals, &stopSignal);
    options.contentFaults->Stop();
    server.Stop();
  } catch (const std::exception& e) {
    std::cerr << "devserver: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
