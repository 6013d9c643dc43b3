// Log capture throughput: LogMgr::LogCallback from 1, 4 and 8 threads, against the same entries
// pushed into a plain mutex-guarded vector in the same run. In both, a drainer thread empties
// the queue about once a millisecond, as the console root does once per frame.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "console/LogMgr.h"
#include "platform/engine/Debug.h"

namespace {

const std::string kCondition = "[AAS] download progress 12.5 MB of 48.0 MB";
const std::string kTrace =
    "ResourceSystem::OnProgress (libbootlayer_core.so)\nAsyncOperation::Complete (libbootlayer_platform.so)\n"
    "Engine::Tick (libbootlayer_platform.so)\nmain (boot)\n";

// Runs `drain` about once a millisecond until stopped.
class Drainer {
 public:
  template <typename F>
  explicit Drainer(F drain)
      : thread_([this, drain] {
          while (!stop_.load()) {
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          drain();
        }) {}
  ~Drainer() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::unique_ptr<console::LogMgr> g_mgr;
std::unique_ptr<Drainer> g_mgrDrainer;

void BM_LogCallback(benchmark::State& state) {
  if (state.thread_index() == 0) {
    engine::Debug::SetConsoleOutput(false);
    g_mgr = std::make_unique<console::LogMgr>();
    g_mgrDrainer = std::make_unique<Drainer>(
        [] { g_mgr->Drain([](const console::LogPtr& l) { benchmark::DoNotOptimize(l.get()); }); });
  }
  for (auto _ : state) g_mgr->LogCallback(kCondition, kTrace, engine::LogType::Warning);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    g_mgrDrainer.reset();
    g_mgr.reset();
  }
}

struct PlainEntry {
  std::string condition;
  std::string stackTrace;
  engine::LogType type;
};
std::mutex g_plainMutex;
std::vector<PlainEntry> g_plain;
std::unique_ptr<Drainer> g_plainDrainer;

void BM_PlainMutexVectorPush(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_plain.clear();
    g_plainDrainer = std::make_unique<Drainer>([] {
      std::vector<PlainEntry> batch;
      {
        std::lock_guard lock(g_plainMutex);
        batch.swap(g_plain);
      }
      for (auto& e : batch) benchmark::DoNotOptimize(e.condition.data());
    });
  }
  for (auto _ : state) {
    PlainEntry e{kCondition, kTrace, engine::LogType::Warning};
    std::lock_guard lock(g_plainMutex);
    g_plain.push_back(std::move(e));
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) g_plainDrainer.reset();
}

}  // namespace

BENCHMARK(BM_PlainMutexVectorPush)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_LogCallback)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

BENCHMARK_MAIN();
