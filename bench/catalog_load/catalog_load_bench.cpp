// content::ParseCatalog on catalogs of the content build's form, against the document-tree read
// it replaced (whole file into one nlohmann::json, then walked) on the same text: time, and the
// peak heap of a read (with its result alive) against the file's size. Prints, per catalog, the
// peak of each reader as a multiple of the file size, what the result itself keeps, and the
// ratio reader / document tree. Heap is counted by interposing the allocator (alloc_counter).
//
// Catalogs: the content build's layout (indented, 32-digit hashes, one label) near the size
// limit and at a quarter of it, and a compact one (no indentation, short names: the most
// locations per byte).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../common/BenchSupport.h"
#include "alloc_counter.h"
#include "document_tree_reader.h"
#include "platform/content/ContentHash.h"
#include "platform/content/ContentSystem.h"
#include "platform/engine/Debug.h"

namespace {

using Reader = std::function<content::ParsedCatalog(const std::string&, const std::string&)>;

struct Catalog {
  const char* name;
  std::string text;
  size_t locations = 0;
};

// A catalog as the content build writes it: bundles of `perBundle` assets each, every location
// with one label; compact: no indentation and short names.
Catalog Make(const char* name, size_t assets, size_t perBundle, bool compact, uint64_t limit) {
  for (;;) {
    nlohmann::json locations = nlohmann::json::array();
    size_t count = 0;
    for (size_t b = 0; b * perBundle < assets; ++b) {
      std::string bundle = compact ? "b" : "bundle_";
      bundle += std::to_string(b);
      locations.push_back({{"primaryKey", bundle},
                           {"internalId", "{ResourceInfo.BaseUrl}/Android/" + bundle + ".bundle"},
                           {"provider", "AesAssetBundleProvider"},
                           {"type", "Bundle"},
                           {"keys", {"BaseResLabel"}},
                           {"bundle",
                            {{"bundleName", bundle},
                             {"hash", content::ContentHashText(bundle)},
                             {"crc", 1234567890u + b},
                             {"bundleSize", 40960 + b},
                             {"retryCount", 2}}}});
      ++count;
      for (size_t a = b * perBundle; a < std::min(assets, (b + 1) * perBundle); ++a) {
        std::string asset = compact ? "a" : "Assets/Game/Data/Item_";
        asset += std::to_string(a);
        locations.push_back({{"primaryKey", asset},
                             {"internalId", asset},
                             {"provider", "BundledAssetProvider"},
                             {"type", "TextAsset"},
                             {"keys", {"BaseResLabel"}},
                             {"dependencies", {bundle}}});
        ++count;
      }
    }
    nlohmann::json catalog = {{"formatVersion", 1},
                              {"locatorId", "MainContentCatalog"},
                              {"providers", {"AesAssetBundleProvider", "BundledAssetProvider"}},
                              {"remoteHash", "{ResourceInfo.BaseUrl}/Android/catalog_Zentra21.hash"},
                              {"remoteCatalog", "{ResourceInfo.BaseUrl}/Android/catalog_Zentra21.json"},
                              {"locations", locations}};
    std::string text = compact ? catalog.dump() : catalog.dump(1);
    if (text.size() <= limit) return {name, std::move(text), count};
    assets = assets * 95 / 100;
  }
}

const std::vector<Catalog>& Catalogs() {
  static const std::vector<Catalog> all = [] {
    const uint64_t limit = content::ContentSystem::kMaxCatalogBytes;
    std::vector<Catalog> v;
    v.push_back(Make("build_quarter", 16000, 20, false, limit / 4));
    v.push_back(Make("build_full", 64000, 20, false, limit));
    v.push_back(Make("compact_full", 150000, 20, true, limit));
    return v;
  }();
  return all;
}

const Reader kReader = [](const std::string& t, const std::string& s) { return content::ParseCatalog(t, s); };
const Reader kDocumentTree = [](const std::string& t, const std::string& s) {
  return bench_reference::DocumentTreeParseCatalog(t, s);
};

struct Heap {
  int64_t peak = 0;  // highest heap above the start during the read, the result alive
  int64_t kept = 0;  // what the result holds once the read is over
};

Heap Measure(const Reader& reader, const std::string& text) {
  alloc_counter::ResetPeak();
  const int64_t base = alloc_counter::Live();
  Heap h;
  {
    content::ParsedCatalog parsed = reader(text, "bench.json");
    benchmark::DoNotOptimize(parsed.locator.get());
    h.kept = alloc_counter::Live() - base;
  }
  h.peak = alloc_counter::Peak() - base;
  return h;
}

void BM_Read(benchmark::State& state, const Reader& reader, size_t index) {
  const Catalog& c = Catalogs()[index];
  Heap heap;
  for (auto _ : state) heap = Measure(reader, c.text);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.text.size()));
  state.counters["file_MiB"] = double(c.text.size()) / (1 << 20);
  state.counters["locations"] = double(c.locations);
  state.counters["peak_MiB"] = double(heap.peak) / (1 << 20);
  state.counters["peak_x_file"] = double(heap.peak) / double(c.text.size());
}

void Register() {
  for (size_t i = 0; i < Catalogs().size(); ++i) {
    const std::string name = Catalogs()[i].name;
    benchmark::RegisterBenchmark(("reader/" + name).c_str(), [i](benchmark::State& s) { BM_Read(s, kReader, i); })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3);
    benchmark::RegisterBenchmark(("document_tree/" + name).c_str(),
                                 [i](benchmark::State& s) { BM_Read(s, kDocumentTree, i); })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3);
  }
}

void PrintSummary() {
  std::printf("\nPeak heap of a catalog read (result alive), as a multiple of the file size:\n");
  std::printf("%-14s %9s %10s %10s %12s %12s %14s\n", "catalog", "file MiB", "locations", "reader", "result kept",
              "doc. tree", "reader / tree");
  for (const Catalog& c : Catalogs()) {
    const Heap r = Measure(kReader, c.text), t = Measure(kDocumentTree, c.text);
    const double size = double(c.text.size());
    std::printf("%-14s %9.2f %10zu %9.2fx %11.2fx %11.2fx %14.3f\n", c.name, size / (1 << 20), c.locations,
                double(r.peak) / size, double(r.kept) / size, double(t.peak) / size, double(r.peak) / double(t.peak));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench_support::InitializeInterleaved(argc, argv)) return 1;
  engine::Debug::SetConsoleOutput(false);
  Register();
  benchmark::RunSpecifiedBenchmarks();
  PrintSummary();
  benchmark::Shutdown();
  return 0;
}
