// The hash check of a bundle: the content hash (SHA-256) of a 64 MiB body, once over the
// downloaded buffer (what a download costs more) and once over a cache file read in 64 KiB pieces
// (what a load from the cache costs more), against the engine's download of the same body from a
// loopback server, raw OpenSSL SHA-256 over the buffer, and a raw read of the same file. Prints
// the rates and the ratios (the check should be small beside a download over a network and as
// fast as raw SHA-256).
#include <fcntl.h>
#include <unistd.h>

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "../common/BenchSupport.h"
#include "../common/BodyServer.h"
#include "platform/content/ContentHash.h"
#include "platform/engine/Application.h"
#include "platform/engine/Clock.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Engine.h"
#include "platform/engine/WebRequest.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kBodySize = size_t{64} << 20;

// Random bytes, as an encrypted bundle looks.
const std::string& Body() {
  static const std::string body = [] {
    std::string b(kBodySize, '\0');
    std::mt19937_64 rng(42);
    for (size_t i = 0; i + 8 <= b.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(b.data() + i, &v, 8);
    }
    return b;
  }();
  return body;
}

bench_support::BodyServer& TheServer() {
  static bench_support::BodyServer s("/bundle", Body());
  return s;
}

// The body as a cache file (in the system's temporary folder, removed at exit).
struct CacheFile {
  fs::path path = fs::temp_directory_path() / ("bench_bundle_hash." + std::to_string(::getpid()));
  CacheFile() { std::ofstream(path, std::ios::binary) << Body(); }
  ~CacheFile() {
    std::error_code ec;
    fs::remove(path, ec);
  }
};

CacheFile& TheCacheFile() {
  static CacheFile f;
  return f;
}

void BM_EngineDownload(benchmark::State& state) {
  std::string url = TheServer().Url();
  for (auto _ : state) {
    engine::Engine e(std::make_shared<engine::RealClock>());
    auto req = engine::WebRequest::Get(url);
    req->SendWebRequest()->AddCompleted([](engine::AsyncOperation&) { engine::Application::Quit(); });
    e.Run(60, -1, 60.0);
    if (req->result() != engine::WebRequestResult::Success || req->downloadedBytes() != kBodySize)
      state.SkipWithError(("engine download failed: " + req->error()).c_str());
    benchmark::DoNotOptimize(req->downloadHandler()->data().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

void BM_ContentHashOfBuffer(benchmark::State& state) {
  const std::string& body = Body();
  for (auto _ : state) {
    std::string hash = content::ContentHashText(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    benchmark::DoNotOptimize(hash.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

void BM_RawSha256(benchmark::State& state) {
  const std::string& body = Body();
  for (auto _ : state) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(body.data(), body.size(), md, &length, EVP_sha256(), nullptr) != 1)
      state.SkipWithError("SHA-256 failed");
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

// As a load from the cache checks its file: 64 KiB reads into the incremental hasher.
void BM_ContentHashOfCacheFile(benchmark::State& state) {
  const fs::path& path = TheCacheFile().path;
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    content::ContentHasher hasher;
    size_t total = 0;
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      hasher.Update(reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(in.gcount()));
      total += static_cast<size_t>(in.gcount());
    }
    if (total != kBodySize) state.SkipWithError("short read");
    std::string hash = hasher.Text();
    benchmark::DoNotOptimize(hash.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

void BM_RawFileRead(benchmark::State& state) {
  const fs::path& path = TheCacheFile().path;
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    size_t total = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<size_t>(n);
    ::close(fd);
    if (total != kBodySize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

BENCHMARK(BM_EngineDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4)->Repetitions(3);
BENCHMARK(BM_ContentHashOfBuffer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4)->Repetitions(3);
BENCHMARK(BM_RawSha256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4)->Repetitions(3);
BENCHMARK(BM_ContentHashOfCacheFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4)->Repetitions(3);
BENCHMARK(BM_RawFileRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4)->Repetitions(3);

// Keeps the fastest repetition's seconds per body of each benchmark for the closing ratios.
std::map<std::string, std::vector<double>> g_seconds;

class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred || r.iterations == 0 || r.run_type != Run::RT_Iteration) continue;
      std::string name = r.benchmark_name();
      name = name.substr(0, name.find('/'));
      g_seconds[name].push_back(r.real_accumulated_time / static_cast<double>(r.iterations));
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

double Seconds(const char* name) {
  auto it = g_seconds.find(name);
  return it == g_seconds.end() || it->second.empty() ? 0 : bench_support::Fastest(it->second);
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  engine::Debug::SetConsoleOutput(false);
  if (!bench_support::InitializeInterleaved(argc, argv)) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double download = Seconds("BM_EngineDownload"), hash = Seconds("BM_ContentHashOfBuffer"),
               raw = Seconds("BM_RawSha256"), fileHash = Seconds("BM_ContentHashOfCacheFile"),
               fileRead = Seconds("BM_RawFileRead");
  auto rate = [](double seconds) { return seconds > 0 ? kBodySize / seconds / (1 << 20) : 0.0; };
  std::printf("engine download:          %8.1f MiB/s\n", rate(download));
  std::printf("content hash of buffer:   %8.1f MiB/s\n", rate(hash));
  std::printf("raw SHA-256 (OpenSSL):    %8.1f MiB/s\n", rate(raw));
  std::printf("content hash of file:     %8.1f MiB/s\n", rate(fileHash));
  std::printf("raw file read:            %8.1f MiB/s\n", rate(fileRead));
  if (download > 0 && hash > 0 && raw > 0) {
    // The loopback download is bound by this machine's processor, far faster than a phone's
    // network: the same hash beside a 100 MiB/s download is shown too.
    const double network = static_cast<double>(kBodySize) / (100.0 * (1 << 20));
    std::printf(
        "hash time / loopback download time: %.3f\nhash time / 100 MiB/s download time: %.3f (target <= 0.1)\n"
        "hash time / raw SHA-256 time: %.3f (target <= 1.1)\n",
        hash / download, hash / network, hash / raw);
  }
  if (fileHash > 0 && fileRead > 0) std::printf("file hash time / raw read time: %.2f\n", fileHash / fileRead);
  return 0;
}
