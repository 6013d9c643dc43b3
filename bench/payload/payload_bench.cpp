// DecompressBytes2 on a 64 MiB payload against, in the same run, the raw speed of its two
// layers: OpenSSL AES-256-CBC decryption of the same bytes into a ready buffer, plus zlib
// inflating the GZip member into a ready buffer. Prints the time ratio (target <= 1.15) and the
// peak extra heap of a DecompressBytes2 call (target <= 3 copies of the data).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "alloc_counter.h"
#include "boot/ZipUtility.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kPayloadTarget = size_t(64) << 20;

// Bench-only key material.
PayloadKey BenchKey() {
  PayloadKey k;
  for (size_t i = 0; i < k.key.size(); ++i) k.key[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t i = 0; i < k.iv.size(); ++i) k.iv[i] = static_cast<uint8_t>(i * 13 + 5);
  return k;
}

// Assembly-like bytes: identifiers, opcodes and numbers from a small vocabulary, with noise.
Bytes AssemblyLike(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> vocab;
  for (int i = 0; i < 400; ++i) {
    std::string w;
    const int len = 3 + static_cast<int>(rng() % 12);
    for (int k = 0; k < len; ++k) w += static_cast<char>('A' + rng() % 58);
    vocab.push_back(w);
  }
  Bytes out;
  out.reserve(n);
  while (out.size() < n) {
    const uint32_t r = rng();
    if (r % 4 == 0) {
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(rng()));
    } else {
      const std::string& w = vocab[(r >> 8) % vocab.size()];
      out.insert(out.end(), w.begin(), w.end());
      out.push_back(static_cast<uint8_t>(r >> 24) & 0x1F);
    }
  }
  out.resize(n);
  return out;
}

Bytes GzipMember(const Bytes& plain) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&zs, plain.size()));
  zs.next_in = const_cast<Bytef*>(plain.data());
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

struct Data {
  PayloadKey key = BenchKey();
  Bytes plain, member, payload;
  Data() {
    // Size the plain text so that the payload comes out at 64 MiB.
    const Bytes sample = AssemblyLike(8 << 20, 1);
    const double ratio = double(sample.size()) / double(GzipMember(sample).size());
    plain = AssemblyLike(static_cast<size_t>(double(kPayloadTarget) * ratio), 1);
    member = GzipMember(plain);
    payload = ZipUtility::CompressBytes2(plain, key);
    if (ZipUtility::DecompressBytes2(payload, key) != plain) throw std::runtime_error("round trip failed");
  }
};

Data& TheData() {
  static Data d;
  return d;
}

double MiB(double bytes) { return bytes / double(1 << 20); }

void BM_DecompressBytes2(benchmark::State& state) {
  Data& d = TheData();
  int64_t peakExtra = 0;
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  for (auto _ : state) {
    alloc_counter::ResetPeak();
    const int64_t base = alloc_counter::Live();
    {
      Bytes out = ZipUtility::DecompressBytes2(d.payload, d.key);
      benchmark::DoNotOptimize(out.data());
    }
    peakExtra = std::max(peakExtra, alloc_counter::Peak() - base);
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  state.counters["page_faults"] = double(after.ru_minflt - before.ru_minflt) / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.payload.size()));
  state.counters["payload_MiB"] = MiB(double(d.payload.size()));
  state.counters["plain_MiB"] = MiB(double(d.plain.size()));
  state.counters["peak_extra_MiB"] = MiB(double(peakExtra));
  state.counters["peak_extra_x_payload"] = double(peakExtra) / double(d.payload.size());
  state.counters["peak_extra_x_plain"] = double(peakExtra) / double(d.plain.size());
}

// The two references: OpenSSL's raw AES-256-CBC decryption and zlib's raw inflate of the member.
bool RawDecrypt(EVP_CIPHER_CTX* ctx, const Data& d, Bytes& out) {
  int n1 = 0, n2 = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, d.key.key.data(), d.key.iv.data());
  EVP_DecryptUpdate(ctx, out.data(), &n1, d.payload.data(), static_cast<int>(d.payload.size()));
  return EVP_DecryptFinal_ex(ctx, out.data() + n1, &n2) == 1;
}

bool RawInflate(const Data& d, Bytes& out) {
  z_stream zs{};
  inflateInit2(&zs, 15 + 16);
  zs.next_in = const_cast<Bytef*>(d.member.data());
  zs.avail_in = static_cast<uInt>(d.member.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const bool ok = inflate(&zs, Z_FINISH) == Z_STREAM_END;
  inflateEnd(&zs);
  return ok;
}

void BM_RawAes256CbcDecrypt(benchmark::State& state) {
  Data& d = TheData();
  Bytes out(d.payload.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    if (!RawDecrypt(ctx, d, out)) state.SkipWithError("decrypt failed");
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.payload.size()));
}

void BM_RawInflate(benchmark::State& state) {
  Data& d = TheData();
  Bytes out(d.plain.size() + 1);
  for (auto _ : state) {
    if (!RawInflate(d, out)) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.member.size()));
}

// For the cost split only: the same raw inflate, into a new output vector each time (what any
// function that returns its output pays for first touching fresh memory).
void BM_RawInflateFreshOutput(benchmark::State& state) {
  Data& d = TheData();
  for (auto _ : state) {
    Bytes out(d.plain.size() + 1);
    if (!RawInflate(d, out)) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
}

// The three runs back to back in each iteration (order rotating), and the ratio of each triple:
// drift on a shared machine then hits both sides of a ratio alike. Reports the median ratio.
void BM_PairedRatio(benchmark::State& state) {
  Data& d = TheData();
  Bytes aesOut(d.payload.size() + 16), inflateOut(d.plain.size() + 1);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration t) { return std::chrono::duration<double, std::milli>(t).count(); };
  auto ours = [&] {
    Bytes out = ZipUtility::DecompressBytes2(d.payload, d.key);
    benchmark::DoNotOptimize(out.data());
  };
  auto reference = [&] {
    RawDecrypt(ctx, d, aesOut);
    RawInflate(d, inflateOut);
    benchmark::DoNotOptimize(aesOut.data());
    benchmark::DoNotOptimize(inflateOut.data());
  };
  std::vector<double> ratios;
  bool oursFirst = true;
  for (auto _ : state) {
    double tOurs = 0, tRef = 0;
    for (int k = 0; k < 2; ++k) {
      const auto t0 = Clock::now();
      (oursFirst == (k == 0)) ? ours() : reference();
      const double t = ms(Clock::now() - t0);
      (oursFirst == (k == 0) ? tOurs : tRef) = t;
    }
    oursFirst = !oursFirst;
    ratios.push_back(tOurs / tRef);
    state.SetIterationTime(tOurs / 1000);
  }
  EVP_CIPHER_CTX_free(ctx);
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio_median"] = ratios[ratios.size() / 2];
  state.counters["ratio_min"] = ratios.front();
  state.counters["ratio_max"] = ratios.back();
}

double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_DecompressBytes2)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_RawAes256CbcDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_RawInflate)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_RawInflateFreshOutput)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(9)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_PairedRatio)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(21);

// Keeps the median and fastest real time of each benchmark for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> median, fastest;  // milliseconds
  std::map<std::string, std::map<std::string, double>> counters;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_name.function_name == "BM_PairedRatio")
        for (auto& [k, v] : r.counters) counters["BM_PairedRatio"][k] = v.value;
      if (r.run_type != Run::RT_Aggregate) continue;
      if (r.aggregate_name == "median") {
        median[r.run_name.function_name] = r.GetAdjustedRealTime();
        for (auto& [k, v] : r.counters) counters[r.run_name.function_name][k] = v.value;
      } else if (r.aggregate_name == "min") {
        fastest[r.run_name.function_name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Repetitions of the three benchmarks are interleaved, so drift on a shared machine hits all
  // of them alike; a flag given on the command line still wins.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  TheData();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& m = reporter.median;
  if (m.count("BM_DecompressBytes2") && m.count("BM_RawAes256CbcDecrypt") && m.count("BM_RawInflate")) {
    const double ours = m.at("BM_DecompressBytes2");
    const double ref = m.at("BM_RawAes256CbcDecrypt") + m.at("BM_RawInflate");
    const auto& c = reporter.counters["BM_DecompressBytes2"];
    std::printf("\nmedian: DecompressBytes2 %.1f ms vs raw AES %.1f ms + raw inflate %.1f ms = %.1f ms: ratio %.3f (target <= 1.15)\n",
                ours, m.at("BM_RawAes256CbcDecrypt"), m.at("BM_RawInflate"), ref, ours / ref);
    const auto& f = reporter.fastest;
    if (f.count("BM_DecompressBytes2") && f.count("BM_RawAes256CbcDecrypt") && f.count("BM_RawInflate"))
      std::printf("fastest: DecompressBytes2 %.1f ms vs raw AES %.1f ms + raw inflate %.1f ms: ratio %.3f\n",
                  f.at("BM_DecompressBytes2"), f.at("BM_RawAes256CbcDecrypt"), f.at("BM_RawInflate"),
                  f.at("BM_DecompressBytes2") / (f.at("BM_RawAes256CbcDecrypt") + f.at("BM_RawInflate")));
    if (m.count("BM_RawInflateFreshOutput"))
      std::printf("cost split: raw inflate into a new vector %.1f ms (%.3f x the reused buffer)\n",
                  m.at("BM_RawInflateFreshOutput"), m.at("BM_RawInflateFreshOutput") / m.at("BM_RawInflate"));
    const auto& p = reporter.counters["BM_PairedRatio"];
    if (p.count("ratio_median"))
      std::printf("paired: median ratio %.3f (min %.3f, max %.3f) over back-to-back runs\n", p.at("ratio_median"),
                  p.at("ratio_min"), p.at("ratio_max"));
    std::printf("payload %.1f MiB, plain %.1f MiB, peak extra heap %.1f MiB = %.2f x payload, %.2f x plain (target <= 3)\n",
                c.count("payload_MiB") ? c.at("payload_MiB") : 0.0, c.count("plain_MiB") ? c.at("plain_MiB") : 0.0,
                c.count("peak_extra_MiB") ? c.at("peak_extra_MiB") : 0.0,
                c.count("peak_extra_x_payload") ? c.at("peak_extra_x_payload") : 0.0,
                c.count("peak_extra_x_plain") ? c.at("peak_extra_x_plain") : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
