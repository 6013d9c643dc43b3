// The full console panel holding 100 000 records, in a console scene on a manual clock:
//   BM_PanelSearchEdit    one search edit: rebuild of the shown list from every record, sort,
//                         re-bind of the list
//   BM_PanelDeliverEntry  one delivered entry: record, filter, re-bind of every pooled row
//   BM_PlainFilterSort    the reference: the same records filtered (type and ASCII
//                         case-insensitive substring, the panel's matcher) and sorted by
//                         collector number in a plain loop
//   BM_ListUpdateData     a recycling list's data update for 1 000 and 1 000 000 items; the
//                         "pool" counter is its row count, the same for both
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "console/ConsoleAll.h"
#include "console/ConsoleScene.h"
#include "console/Log.h"
#include "console/LogCache.h"
#include "console/RuntimeConsole.h"
#include "console/looplist/LoopListMini.h"
#include "console/looplist/ScrollRectMini.h"
#include "platform/engine/Application.h"
#include "platform/engine/Clock.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/RectTransform.h"
#include "platform/engine/Widgets.h"

namespace {

constexpr int kRecords = 100000;

struct World {
  std::filesystem::path dir;
  std::shared_ptr<engine::ManualClock> clock;
  std::unique_ptr<engine::Engine> engine;
  console::RuntimeConsole* root = nullptr;
  console::ConsoleAll* all = nullptr;

  World() {
    engine::Debug::SetConsoleOutput(false);
    std::string tmpl = (std::filesystem::temp_directory_path() / "bootlayer-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    engine::ApplicationConfig config;
    config.persistentDataPath = dir.string();
    config.packagePath = dir.string();
    config.contentRuntimePath = (dir / "aa").string();
    engine::Application::Configure(config);
    clock = std::make_shared<engine::ManualClock>();
    engine = std::make_unique<engine::Engine>(clock);
    engine::Screen::SetResolution(1080, 1920);
    console::ConsoleSceneOptions options;
    options.receiveAndroidLog = false;
    root = console::BuildConsoleScene(options);
    all = root->consoleAll.get();
    Step();
    // Delivered before the first show, as entries collected while the console is collapsed.
    const console::ConsoleLogType types[] = {console::ConsoleLogType::Log, console::ConsoleLogType::Warning,
                                             console::ConsoleLogType::Error, console::ConsoleLogType::Log};
    for (int i = 0; i < kRecords; ++i) {
      std::string text = i % 7 == 0 ? fmt::format("[AAS] Download Error {} at bundle_{}.bundle", i, i % 97)
                                    : fmt::format("[AAS] download progress {} of {} bytes", i, kRecords);
      all->AddLog(
          std::make_shared<const console::Log>(std::move(text), "Trace (libbootlayer_core.so)", types[i % 4], i), 60,
          12.5f);
    }
    root->ShowConsoleAll();
    Step();
  }
  ~World() {
    engine.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void Step() {
    clock->Advance(1.0 / 60);
    engine->Tick();
  }
};

World& TheWorld() {
  static World w;
  return w;
}

void BM_PanelSearchEdit(benchmark::State& state) {
  World& w = TheWorld();
  const char* texts[] = {"error", "ERROR 1"};
  int k = 0;
  for (auto _ : state) {
    w.all->iptSearch->SetText(texts[k++ & 1]);
    benchmark::DoNotOptimize(w.all->allShowLogCache().size());
  }
  state.counters["records"] = static_cast<double>(w.all->allLogCache().size());
  state.counters["shown"] = static_cast<double>(w.all->allShowLogCache().size());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w.all->allLogCache().size()));
}

void BM_PanelDeliverEntry(benchmark::State& state) {
  World& w = TheWorld();
  w.all->iptSearch->SetText("");
  int32_t n = kRecords;
  for (auto _ : state) {
    w.all->AddLog(std::make_shared<const console::Log>("[AAS] one more line", "", console::ConsoleLogType::Log, n++),
                  60, 12.5f);
  }
  state.counters["pool"] = static_cast<double>(w.all->loopListMini->PoolRows().size());
  state.counters["records"] = static_cast<double>(w.all->allLogCache().size());
  state.SetItemsProcessed(state.iterations());
}

// The same records, filtered as a search edit filters them and sorted the same way.
void BM_PlainFilterSort(benchmark::State& state) {
  World& w = TheWorld();
  std::vector<console::LogCachePtr> records(w.all->allLogCache().begin(), w.all->allLogCache().begin() + kRecords);
  const std::string needles[] = {"error", "error 1"};
  int k = 0;
  std::vector<console::LogCachePtr> shown;
  for (auto _ : state) {
    const std::string& needle = needles[k++ & 1];
    shown.clear();
    for (const auto& r : records) {
      const std::string& text = r->log->condition;
      auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
      });
      if (it != text.end() && r->log->type != console::ConsoleLogType::Android) shown.push_back(r);
    }
    std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a->log->index < b->log->index; });
    benchmark::DoNotOptimize(shown.data());
  }
  state.counters["shown"] = static_cast<double>(shown.size());
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// A list like the panel's (1720 high, 60-high rows) over n items.
void BM_ListUpdateData(benchmark::State& state) {
  World& w = TheWorld();
  engine::GameObject* go = nullptr;
  console::LoopListMini* list = nullptr;
  {
    engine::AwakeScope defer;  // fields set before the list wakes
    go = engine::GameObject::CreateWith<engine::RectTransform>("BenchList");
    auto* rt = static_cast<engine::RectTransform*>(go->transform());
    rt->SetSizeDelta({1080, 1720});
    auto* scroll = go->AddComponent<console::ScrollRectMini>();
    auto* content = engine::GameObject::CreateWith<engine::RectTransform>("Content");
    content->transform()->SetParent(go->transform());
    auto* crt = static_cast<engine::RectTransform*>(content->transform());
    crt->SetAnchors({0, 1}, {1, 1});
    crt->SetPivot({0.5f, 1});
    crt->SetSizeDelta({0, 0});
    crt->SetAnchoredPosition({0, 0});
    scroll->content = crt;
    auto* tpl = engine::GameObject::CreateWith<engine::RectTransform>("Row");
    tpl->transform()->SetParent(go->transform());
    auto* trt = static_cast<engine::RectTransform*>(tpl->transform());
    trt->SetAnchors({0, 1}, {1, 1});
    trt->SetPivot({0.5f, 1});
    trt->SetSizeDelta({0, 60});
    tpl->SetActive(false);
    list = go->AddComponent<console::LoopListMini>();
    list->item = tpl;
  }
  int64_t bound = 0;
  list->Init(console::PoolListener(), console::ItemListener([&bound](console::LoopItem* row) { bound += row->id(); }),
             console::ItemListener());
  const auto n = static_cast<int32_t>(state.range(0));
  for (auto _ : state) list->UpdateData(n);
  benchmark::DoNotOptimize(bound);
  state.counters["items"] = n;
  state.counters["pool"] = static_cast<double>(list->PoolRows().size());
  w.engine->DestroyImmediate(go);
}

}  // namespace

BENCHMARK(BM_PlainFilterSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanelSearchEdit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanelDeliverEntry)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListUpdateData)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
