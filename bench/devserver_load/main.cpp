// Sign-in latency of the local backend (the devserver executable, as the demo starts it) under
// load: 200 clients on keep-alive connections signing in back to back, first on their own (the
// reference), then while 50 hostile sockets are held open (idle ones that send nothing, and slow
// ones that send a request one byte at a time, every second or every three seconds; each is
// opened again as soon as the server closes it). Prints p50 and p99 of both runs and their
// ratio; the target is a p99 under 250 ms with the hostile sockets.
//
//   bench_devserver_load [--clients=N] [--hostile=N] [--seconds=S] [benchmark flags]
//
// BOOTLAYER_DEVSERVER=PATH measures another devserver executable (an older build, say).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "../common/BenchSupport.h"
#include "../common/DevServerProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

int g_clients = 200;
int g_hostile = 50;
double g_seconds = 10;

// The devserver executable on a free port, state in a SQLite file of a temporary folder.
class Server {
 public:
  Server()
      : dir_(MakeDir()),
        process_(BOOTLAYER_DEVSERVER_PATH, (dir_ / "port").string(), Flags(dir_), (dir_ / "endpoint.log").string()) {}
  ~Server() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  int port() const { return process_.port(); }

 private:
  static std::filesystem::path MakeDir() {
    auto dir = std::filesystem::temp_directory_path() / fmt::format("devserver-load-{}", getpid());
    std::filesystem::create_directories(dir);
    return dir;
  }
  static std::vector<std::string> Flags(const std::filesystem::path& dir) {
    return {"--db", (dir / "backend.sqlite").string(), "--title-id", "LOAD"};
  }
  std::filesystem::path dir_;
  bench_support::DevServerProcess process_;
};

Server& TheServer() {
  static Server s;
  return s;
}

// Hostile sockets: idle, or sending a sign-in request one byte per period. Every 50 ms each is
// checked; one the server has closed is opened again at once.
class HostileSockets {
 public:
  HostileSockets(int port, int count) : port_(port) {
    const double periods[] = {0, 1.0, 3.0};  // idle, a byte a second, a byte every three seconds
    for (int i = 0; i < count; ++i) sockets_.push_back({-1, periods[i % 3], 0, Clock::now()});
    thread_ = std::thread([this] { Run(); });
  }
  ~HostileSockets() {
    stop_ = true;
    thread_.join();
    for (auto& s : sockets_)
      if (s.fd >= 0) close(s.fd);
  }
  int reopened() const { return reopened_; }
  int open() const { return open_; }

 private:
  struct Hostile {
    int fd;
    double period;  // seconds between bytes; 0: idle
    size_t sent;
    Clock::time_point next;
  };
  static constexpr std::string_view kRequest =
      "POST /api/auth/custom-id/sign-in HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Bootlayer-Title: LOAD\r\n"
      "Content-Type: application/json\r\nContent-Length: 40\r\n\r\n{\"customId\": \"slow\", \"createAccount\": 1}";

  int Connect() const {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
  }
  static bool Closed(int fd) {
    char buffer[512];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
  void Run() {
    while (!stop_) {
      int open = 0;
      for (auto& s : sockets_) {
        if (s.fd >= 0 && Closed(s.fd)) {
          close(s.fd);
          s.fd = -1;
          ++reopened_;
        }
        if (s.fd < 0) {
          s.fd = Connect();
          s.sent = 0;
          s.next = Clock::now();
        }
        if (s.fd < 0) continue;
        ++open;
        if (s.period > 0 && Clock::now() >= s.next && s.sent < kRequest.size()) {
          if (send(s.fd, kRequest.data() + s.sent, 1, MSG_NOSIGNAL) == 1) ++s.sent;
          s.next = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.period));
        }
      }
      open_ = open;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  int port_;
  std::vector<Hostile> sockets_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reopened_{0}, open_{0};
  std::thread thread_;
};

struct Figures {
  double p50 = 0, p99 = 0, max = 0, perSecond = 0;
  size_t count = 0;
  int errors = 0;
  std::string errorKinds;
  int hostileOpen = 0, hostileReopened = 0;
};
std::map<int, Figures> g_figures;  // by hostile socket count

double Percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(i, sorted.size() - 1)];
}

// One run: the clients sign in back to back for g_seconds (after one second of warm-up).
Figures RunLoad(int port, int hostileCount) {
  std::optional<HostileSockets> hostile;
  if (hostileCount > 0) {
    hostile.emplace(port, hostileCount);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the sockets are open before the clients start
  }
  std::atomic<bool> measuring{false}, stop{false};
  std::atomic<int> errors{0};
  std::mutex mutex;
  std::vector<double> latencies;
  std::map<std::string, int> errorKinds;
  std::vector<std::thread> clients;
  for (int i = 0; i < g_clients; ++i) {
    clients.emplace_back([&, i] {
      httplib::Client http("127.0.0.1", port);
      http.set_keep_alive(true);
      // As the client's transport (libcurl) does: else the request's body, written after its
      // headers, waits for the server's delayed acknowledgement (some 40 ms a sign-in).
      http.set_tcp_nodelay(true);
      http.set_connection_timeout(10);
      http.set_read_timeout(10);
      const httplib::Headers headers = {{"X-Bootlayer-Title", "LOAD"}};
      const std::string body =
          nlohmann::json{{"customId", fmt::format("load-client-{}", i)}, {"createAccount", true}}.dump();
      std::vector<double> mine;
      while (!stop) {
        const bool counted = measuring;
        auto t0 = Clock::now();
        auto res = http.Post("/api/auth/custom-id/sign-in", headers, body, "application/json");
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!counted) continue;
        if (!res || res->status != 200) {
          ++errors;
          std::lock_guard lock(mutex);
          ++errorKinds[res ? fmt::format("HTTP {}", res->status) : httplib::to_string(res.error())];
        } else {
          mine.push_back(ms);
        }
      }
      std::lock_guard lock(mutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  measuring = true;
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(g_seconds));
  measuring = false;
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  Figures f;
  if (hostile) {
    f.hostileOpen = hostile->open();
    f.hostileReopened = hostile->reopened();
  }
  stop = true;
  for (auto& t : clients) t.join();
  std::sort(latencies.begin(), latencies.end());
  f.p50 = Percentile(latencies, 0.50);
  f.p99 = Percentile(latencies, 0.99);
  f.max = latencies.empty() ? 0 : latencies.back();
  f.count = latencies.size();
  f.perSecond = static_cast<double>(latencies.size()) / elapsed;
  f.errors = errors;
  for (const auto& [kind, n] : errorKinds)
    f.errorKinds += fmt::format("{}{} x{}", f.errorKinds.empty() ? "" : ", ", kind, n);
  return f;
}

void BM_SignInUnderLoad(benchmark::State& state) {
  const int port = TheServer().port();
  if (port == 0) {
    state.SkipWithError("the devserver did not start");
    return;
  }
  const int hostile = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Figures f = RunLoad(port, hostile);
    state.SetIterationTime(g_seconds);
    state.counters["p50_ms"] = f.p50;
    state.counters["p99_ms"] = f.p99;
    state.counters["max_ms"] = f.max;
    state.counters["sign_ins_per_s"] = f.perSecond;
    state.counters["errors"] = f.errors;
    g_figures[hostile] = f;
  }
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  bench_support::TakeOwnFlags(argc, argv,
                              {{"--clients", [](const char* v) { g_clients = std::max(1, std::atoi(v)); }},
                               {"--hostile", [](const char* v) { g_hostile = std::max(0, std::atoi(v)); }},
                               {"--seconds", [](const char* v) { g_seconds = std::max(1.0, std::atof(v)); }}});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RegisterBenchmark("BM_SignInUnderLoad", BM_SignInUnderLoad)
      ->Arg(0)
      ->Arg(g_hostile)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%d clients signing in back to back, %.0f s per run:\n", g_clients, g_seconds);
  for (const auto& [hostile, f] : g_figures) {
    std::printf("  %2d hostile sockets: p50 %.1f ms, p99 %.1f ms, max %.1f ms, %.0f sign-ins/s, %d errors", hostile,
                f.p50, f.p99, f.max, f.perSecond, f.errors);
    if (hostile > 0)
      std::printf(" (%d held open at the end, %d reopened after the server closed them)", f.hostileOpen,
                  f.hostileReopened);
    if (!f.errorKinds.empty()) std::printf("; errors: %s", f.errorKinds.c_str());
    std::printf("\n");
  }
  if (g_figures.count(0) && g_figures.count(g_hostile) && g_hostile > 0 && g_figures[0].p99 > 0) {
    const Figures& loaded = g_figures[g_hostile];
    std::printf(
        "ratio p99 with/without hostile sockets: %.2f\np99 with hostile sockets %.1f ms (target < 250 ms): %s\n",
        loaded.p99 / g_figures[0].p99, loaded.p99, loaded.count > 0 && loaded.p99 < 250 ? "met" : "NOT met");
  }
  return 0;
}
