// SeekableAesStream over a 256 MiB encrypted file in memory: sequential 64 KiB reads and random
// 4 KiB reads, against OpenSSL's raw AES-128-CTR over the same bytes; and what constructing a
// stream costs (from the settings, with a given key) beside one key derivation. Prints the
// sequential ratio stream / raw CTR (target: at least 0.8), the random-read throughput (target:
// at least 3.5 GB/s) and the construction costs, each from the median of the repetitions.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../common/BenchSupport.h"
#include "platform/engine/Settings.h"
#include "platform/engine/Stream.h"
#include "resources/SeekableAesStream.h"

// The stream's key-derivation watch point, defined here so that the stream calls it.
namespace bundle_keystream_watch {
void KeyDerived();
}  // namespace bundle_keystream_watch

namespace {

std::atomic<uint64_t> g_derivations{0};  // key derivations in this run

constexpr size_t kFileSize = size_t{256} << 20;
constexpr int kRandomReads = 16384;  // 64 MiB per iteration
const std::array<uint8_t, 16> kKey = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15, 16};
// Bench-only bundle settings.
const char* const kPassword = "B3nchPw!";
const char* const kSaltBase64 = "AAECAwQFBgcICQoLDA0ODw==";

// The encrypted file in memory. `hugePages`: the same bytes in memory that asks for transparent
// huge pages, so that random reads seldom miss the address translation cache (context only: how
// much of a random read is the page walk).
std::shared_ptr<engine::MemoryStream> File(bool hugePages = false) {
  auto make = [](bool huge) {
    std::vector<uint8_t> bytes;
    bytes.reserve(kFileSize);
    if (huge) {
      constexpr uintptr_t kHuge = uintptr_t(2) << 20;
      const uintptr_t begin = (reinterpret_cast<uintptr_t>(bytes.data()) + kHuge - 1) & ~(kHuge - 1);
      const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes.data()) + kFileSize) & ~(kHuge - 1);
      if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
    bytes.resize(kFileSize);
    std::mt19937_64 rng(42);
    for (size_t i = 0; i < kFileSize; i += 8) {
      uint64_t v = rng();
      for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    return std::make_shared<engine::MemoryStream>(std::move(bytes), false);
  };
  static std::shared_ptr<engine::MemoryStream> file = make(false);
  if (!hugePages) return file;
  static std::shared_ptr<engine::MemoryStream> hugeFile = make(true);
  return hugeFile;
}

// The random read positions, drawn once, so the timed loop holds only the reads.
const std::vector<int64_t>& RandomPositions() {
  static const std::vector<int64_t> positions = [] {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int64_t> pos(0, static_cast<int64_t>(kFileSize - 4096));
    std::vector<int64_t> v(kRandomReads);
    for (auto& p : v) p = pos(rng);
    return v;
  }();
  return positions;
}

void BM_SeekableAesStream_Sequential64K(benchmark::State& state) {
  auto file = File();
  SeekableAesStream stream(file, kKey);
  stream.autoDisposeBaseStream = false;
  std::vector<uint8_t> buf(64 * 1024);
  for (auto _ : state) {
    stream.SetPosition(0);
    for (size_t done = 0; done < kFileSize; done += buf.size())
      benchmark::DoNotOptimize(stream.Read(buf.data(), buf.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}

// Argument 1: the file in huge pages.
void BM_SeekableAesStream_Random4K(benchmark::State& state) {
  auto file = File(state.range(0) == 1);
  SeekableAesStream stream(file, kKey);
  stream.autoDisposeBaseStream = false;
  std::vector<uint8_t> buf(4096);
  const std::vector<int64_t>& positions = RandomPositions();
  for (auto _ : state) {
    for (int64_t p : positions) {
      stream.SetPosition(p);
      benchmark::DoNotOptimize(stream.Read(buf.data(), buf.size()));
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRandomReads * static_cast<int64_t>(buf.size()));
}

// The reference: one CTR context decrypting the whole file in 64 KiB steps (the same copy out
// of memory into a buffer as the stream does).
void BM_OpenSslAes128Ctr_Raw64K(benchmark::State& state) {
  auto file = File();
  const uint8_t* data = file->bytes().data();
  std::vector<uint8_t> buf(64 * 1024);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  uint8_t iv[16] = {1};
  for (auto _ : state) {
    EVP_DecryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, kKey.data(), iv);
    for (size_t done = 0; done < kFileSize; done += buf.size()) {
      int n = 0;
      EVP_DecryptUpdate(ctx, buf.data(), &n, data + done, static_cast<int>(buf.size()));
      benchmark::DoNotOptimize(n);
    }
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}

// Context for the random reads: raw CTR over the same random 4 KiB spans (a fresh counter per
// span, as random access needs).
void BM_OpenSslAes128Ctr_Random4K(benchmark::State& state) {
  auto file = File(state.range(0) == 1);
  const uint8_t* data = file->bytes().data();
  std::vector<uint8_t> buf(4096);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, kKey.data(), nullptr);
  const std::vector<int64_t>& positions = RandomPositions();
  for (auto _ : state) {
    for (int64_t p : positions) {
      uint8_t iv[16] = {};
      const uint64_t block = static_cast<uint64_t>(p) / 16 + 1;
      for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<uint8_t>(block >> (8 * i));
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
      int n = 0;
      EVP_DecryptUpdate(ctx, buf.data(), &n, data + p, static_cast<int>(buf.size()));
      benchmark::DoNotOptimize(n);
    }
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRandomReads * static_cast<int64_t>(buf.size()));
}

// A stream as the bundle provider makes one: key from the settings (derived once per password and
// salt), over a memory stream.
void BM_Construct_FromSettings(benchmark::State& state) {
  engine::Settings::Set({{"bundlePassword", kPassword}, {"bundleSalt", kSaltBase64}});
  auto base = std::make_shared<engine::MemoryStream>(std::vector<uint8_t>(64), false);
  for (auto _ : state) {
    SeekableAesStream stream(base);
    benchmark::DoNotOptimize(&stream);
  }
  engine::Settings::Clear();
}

void BM_Construct_WithKey(benchmark::State& state) {
  auto base = std::make_shared<engine::MemoryStream>(std::vector<uint8_t>(64), false);
  for (auto _ : state) {
    SeekableAesStream stream(base, kKey);
    benchmark::DoNotOptimize(&stream);
  }
}

// What every construction paid when the key was derived per stream.
void BM_DeriveKey(benchmark::State& state) {
  const std::vector<uint8_t> salt = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  for (auto _ : state) benchmark::DoNotOptimize(BundleKeystream::DeriveKey(kPassword, salt));
}

const char* RoadName(KeystreamRoad road) {
  switch (road) {
    case KeystreamRoad::Vaes: return "VAES (256-bit AES instructions)";
    case KeystreamRoad::AesNi: return "AES-NI";
    case KeystreamRoad::OpenSsl: return "OpenSSL AES-128-ECB batches";
  }
  return "?";
}

using bench_support::Fastest;

// Keeps each benchmark's median real time (ns) and throughput.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns, bytesPerSecond;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
      const std::string& name = r.run_name.function_name;
      ns[name] = r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMillisecond ? 1e6 : 1.0);
      if (r.counters.count("bytes_per_second")) bytesPerSecond[name] = r.counters.at("bytes_per_second").value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

void bundle_keystream_watch::KeyDerived() { ++g_derivations; }

BENCHMARK(BM_OpenSslAes128Ctr_Raw64K)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_SeekableAesStream_Sequential64K)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_OpenSslAes128Ctr_Random4K)
    ->Name("BM_OpenSslAes128Ctr_Random4K")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_SeekableAesStream_Random4K)
    ->Name("BM_SeekableAesStream_Random4K")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_OpenSslAes128Ctr_Random4K)
    ->Name("BM_OpenSslAes128Ctr_Random4K_HugePages")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_SeekableAesStream_Random4K)
    ->Name("BM_SeekableAesStream_Random4K_HugePages")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_Construct_FromSettings)->Repetitions(5);
BENCHMARK(BM_Construct_WithKey)->Repetitions(5);
BENCHMARK(BM_DeriveKey)->Repetitions(5);

int main(int argc, char** argv) {
  if (!bench_support::InitializeInterleaved(argc, argv)) return 1;
  File();
  File(true);
  RandomPositions();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& bps = reporter.bytesPerSecond;
  auto& ns = reporter.ns;
  const double GB = double(1 << 30);  // GiB, as the console's G/s
  if (bps.count("BM_SeekableAesStream_Sequential64K") && bps.count("BM_OpenSslAes128Ctr_Raw64K"))
    std::printf(
        "\nkeystream road: %s\nmedian: sequential 64 KiB reads %.2f GiB/s vs raw AES-128-CTR %.2f GiB/s: ratio %.3f "
        "(target >= 0.8)\n",
        RoadName(BundleKeystream::BestRoad()), bps.at("BM_SeekableAesStream_Sequential64K") / GB,
        bps.at("BM_OpenSslAes128Ctr_Raw64K") / GB,
        bps.at("BM_SeekableAesStream_Sequential64K") / bps.at("BM_OpenSslAes128Ctr_Raw64K"));
  if (bps.count("BM_SeekableAesStream_Random4K"))
    std::printf("median: random 4 KiB reads %.2f GiB/s (target >= 3.5); raw CTR over the same spans %.2f GiB/s\n",
                bps.at("BM_SeekableAesStream_Random4K") / GB,
                bps.count("BM_OpenSslAes128Ctr_Random4K") ? bps.at("BM_OpenSslAes128Ctr_Random4K") / GB : 0.0);
  if (bps.count("BM_SeekableAesStream_Random4K_HugePages"))
    std::printf("median: the same over a file in huge pages %.2f GiB/s; raw CTR %.2f GiB/s\n",
                bps.at("BM_SeekableAesStream_Random4K_HugePages") / GB,
                bps.count("BM_OpenSslAes128Ctr_Random4K_HugePages")
                    ? bps.at("BM_OpenSslAes128Ctr_Random4K_HugePages") / GB
                    : 0.0);
  if (ns.count("BM_Construct_FromSettings") && ns.count("BM_DeriveKey"))
    std::printf(
        "median: construction %.0f ns from the settings, %.0f ns with a key; one key derivation %.0f ns "
        "(derivations in this run: %llu)\n",
        ns.at("BM_Construct_FromSettings"), ns.count("BM_Construct_WithKey") ? ns.at("BM_Construct_WithKey") : 0.0,
        ns.at("BM_DeriveKey"), static_cast<unsigned long long>(g_derivations.load()));
  benchmark::Shutdown();
  return 0;
}
