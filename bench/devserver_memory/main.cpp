// Peak memory of the local content endpoint (the devserver executable, as the demo starts it) while
// clients download one big file from it at once over loopback: a run with one client (the
// reference) and one with many, each on a fresh process. Prints the peak resident size of the
// devserver (VmHWM) of each run, its growth over the idle process, and that growth against the
// file's size times the clients; a server that streams its files grows by a few chunks per
// client, one that reads whole files by about the file's size per client. The target is a growth
// under 64 MiB with the many clients.
//
//   bench_devserver_memory [--megabytes=N] [--clients=N] [benchmark flags]
//
// BOOTLAYER_DEVSERVER=PATH measures another devserver executable (an older build, say).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include "../common/BenchSupport.h"
#include "../common/DevServerProcess.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int g_megabytes = 200;
int g_clients = 16;

// A folder with the file that is served, removed at the end.
class Content {
 public:
  Content() {
    dir_ = fs::temp_directory_path() / fmt::format("devserver-memory-{}", getpid());
    fs::create_directories(dir_ / "served");
    std::ofstream out(dir_ / "served" / "big.bundle", std::ios::binary);
    std::string chunk(size_t{1} << 20, '\0');
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (int i = 0; i < g_megabytes; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  ~Content() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  uint64_t size() const { return uint64_t(g_megabytes) << 20; }

 private:
  fs::path dir_;
};

Content& TheContent() {
  static Content c;
  return c;
}

// The devserver executable serving the content folder on a free port.
class Server {
 public:
  explicit Server(const fs::path& dir)
      : process_(BOOTLAYER_DEVSERVER_PATH, (dir / "port").string(), {"--content-dir", (dir / "served").string()},
                 (dir / "endpoint.log").string()) {}
  int port() const { return process_.port(); }
  // The peak resident size of the process so far, in bytes (VmHWM), or 0.
  uint64_t PeakResident() const {
    std::ifstream in(fmt::format("/proc/{}/status", process_.pid()));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    return 0;
  }

 private:
  bench_support::DevServerProcess process_;
};

struct Figures {
  double idleMiB = 0, peakMiB = 0, growthMiB = 0, perClientFile = 0, seconds = 0;
  int failed = 0;
};
std::map<int, Figures> g_figures;  // by client count

constexpr double kMiB = 1024.0 * 1024.0;

// One run on a fresh server: the clients download the whole file at once.
Figures RunDownloads(int clients) {
  Content& content = TheContent();
  Server server(content.dir());
  Figures f;
  if (server.port() == 0) {
    f.failed = clients;
    return f;
  }
  f.idleMiB = static_cast<double>(server.PeakResident()) / kMiB;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      httplib::Client http("127.0.0.1", server.port());
      http.set_read_timeout(60);
      uint64_t got = 0;
      auto res = http.Get("/Zentra21/big.bundle", [&](const char*, size_t n) {
        got += n;
        return true;
      });
      if (!res || res->status != 200 || got != content.size()) ++failed;
    });
  }
  for (auto& t : threads) t.join();
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.peakMiB = static_cast<double>(server.PeakResident()) / kMiB;
  f.growthMiB = std::max(0.0, f.peakMiB - f.idleMiB);
  f.perClientFile = f.growthMiB / (static_cast<double>(content.size()) / kMiB * clients);
  f.failed = failed;
  return f;
}

void BM_ParallelDownloads(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Figures f = RunDownloads(clients);
    if (f.failed > 0) {
      state.SkipWithError("downloads failed");
      break;
    }
    state.SetIterationTime(f.seconds);
    state.counters["peak_rss_MiB"] = f.peakMiB;
    state.counters["growth_MiB"] = f.growthMiB;
    state.counters["growth_per_file_x_clients"] = f.perClientFile;
    g_figures[clients] = f;
  }
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  bench_support::TakeOwnFlags(argc, argv,
                              {{"--megabytes", [](const char* v) { g_megabytes = std::max(1, std::atoi(v)); }},
                               {"--clients", [](const char* v) { g_clients = std::max(1, std::atoi(v)); }}});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto* bm = benchmark::RegisterBenchmark("BM_ParallelDownloads", BM_ParallelDownloads)->Arg(1);
  if (g_clients > 1) bm->Arg(g_clients);
  bm->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nparallel downloads of one %d MiB file from the content endpoint:\n", g_megabytes);
  for (const auto& [clients, f] : g_figures)
    std::printf(
        "  %2d clients: devserver peak RSS %.1f MiB (idle %.1f MiB), growth %.1f MiB = %.3f of file size x clients, "
        "%.1f s\n",
        clients, f.peakMiB, f.idleMiB, f.growthMiB, f.perClientFile, f.seconds);
  if (g_figures.count(g_clients)) {
    const Figures& many = g_figures[g_clients];
    std::printf("growth per client with %d clients: %.2f MiB\ngrowth with %d clients %.1f MiB (target < 64 MiB): %s\n",
                g_clients, many.growthMiB / g_clients, g_clients, many.growthMiB,
                many.growthMiB < 64 ? "met" : "NOT met");
  }
  return 0;
}
