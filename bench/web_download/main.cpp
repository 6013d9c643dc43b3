// Download of a 256 MiB body from a loopback server: the engine's web request, pumped by
// Engine::Run on a real clock (waiting on network activity between frames), against libcurl's
// plain easy interface fetching the same body in the same program. Prints both rates and their
// ratio (target: the engine at 0.9 of plain libcurl or better).
#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "../common/BodyServer.h"
#include "platform/engine/Application.h"
#include "platform/engine/Clock.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Engine.h"
#include "platform/engine/WebRequest.h"

namespace {

constexpr size_t kBodySize = size_t{256} << 20;

// A body with a byte that changes every 4 KiB.
const std::string& Body() {
  static const std::string body = [] {
    std::string b(kBodySize, '\0');
    for (size_t i = 0; i < b.size(); i += 4096) b[i] = static_cast<char>(i >> 12);
    return b;
  }();
  return body;
}

bench_support::BodyServer& TheServer() {
  static bench_support::BodyServer s("/body", Body());
  return s;
}

double g_plainRate = 0, g_engineRate = 0;

size_t Append(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  out->insert(out->end(), data, data + size * count);
  return size * count;
}

void BM_PlainCurlEasy(benchmark::State& state) {
  std::string url = TheServer().Url();
  for (auto _ : state) {
    std::vector<uint8_t> out;
    out.reserve(kBodySize);
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &out);
    CURLcode rc = curl_easy_perform(e);
    curl_easy_cleanup(e);
    if (rc != CURLE_OK || out.size() != kBodySize) state.SkipWithError("plain download failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

void BM_EngineWebRequest(benchmark::State& state) {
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

BENCHMARK(BM_PlainCurlEasy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(BM_EngineWebRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

// Records each run's rate (bytes per second of real time) for the closing ratio.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      double seconds = r.real_accumulated_time;
      if (seconds <= 0 || r.error_occurred) continue;
      double rate = static_cast<double>(r.iterations) * kBodySize / seconds;
      if (r.benchmark_name().find("PlainCurlEasy") != std::string::npos) g_plainRate = rate;
      if (r.benchmark_name().find("EngineWebRequest") != std::string::npos) g_engineRate = rate;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  engine::Debug::SetConsoleOutput(false);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (g_plainRate > 0 && g_engineRate > 0) {
    std::printf(
        "plain libcurl easy: %.1f MiB/s\nengine web request: %.1f MiB/s\nratio engine/plain: %.3f (target >= 0.9)\n",
        g_plainRate / (1 << 20), g_engineRate / (1 << 20), g_engineRate / g_plainRate);
  }
  return 0;
}
