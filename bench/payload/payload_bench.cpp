// DecompressBytes2 on a 64 MiB payload against, in the same run, the raw speed of its two
// layers: OpenSSL AES-256-CBC decryption of the same bytes into a ready buffer, plus the raw
// inflate of the reader's engine (ISA-L where built in) into a ready buffer. Also measured: the
// same reader on zlib (the portable road), and raw inflate by zlib, ISA-L and libdeflate, which
// is what the engine is chosen by. Prints the ratios (reader / (raw AES + raw inflate) <= 1.15;
// zlib road / reader >= 2.5) and the peak extra heap of a call (<= 1.1 x plain + payload).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <zlib.h>
#if defined(BOOTLAYER_HAVE_ISAL)
#include <isa-l/igzip_lib.h>
#endif
#if defined(BOOTLAYER_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

#include "../common/BenchSupport.h"
#include "alloc_counter.h"
#include "boot/ZipUtility.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kPayloadTarget = size_t(64) << 20;

// Bench-only key material.
PayloadKey BenchKey() {
  PayloadKey k;
  // Fixed patterns, wrapping at 256, give each run the same key: the key bytes go 1, 8, 15 and so
  // on, the iv bytes 5, 18, 31.
  for (size_t i = 0; i < k.key.size(); ++i) k.key[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t i = 0; i < k.iv.size(); ++i) k.iv[i] = static_cast<uint8_t>(i * 13 + 5);
  return k;
}

// Assembly-like bytes: identifiers, opcodes and numbers from a small vocabulary, with noise.
Bytes AssemblyLike(size_t n, uint32_t seed) {
  // mt19937 yields the same sequence for a seed on any standard library, and plain modulo stands
  // in for a library distribution, so n and seed fix the output exactly.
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
    // One draw settles a whole step: the low two bits choose noise (one time in four) or a word,
    // the bits from 8 up choose the word, and the top byte gives a separator below 32, for example
    // 0xAB becomes 0x0B.
    const uint32_t r = rng();
    if (r % 4 == 0) {
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(rng()));
    } else {
      const std::string& w = vocab[(r >> 8) % vocab.size()];
      out.insert(out.end(), w.begin(), w.end());
      out.push_back(static_cast<uint8_t>(r >> 24) & 0x1F);
    }
  }
  // The last step can overshoot n by a few bytes, so the tail is cut.
  out.resize(n);
  return out;
}

// Compresses plain into one gzip member (the 16 added to the window bits asks for the gzip
// wrapper) with a single deflate call. deflateBound, asked after deflateInit2, gives room for the
// whole result, so anything but Z_STREAM_END is an error. Sizes pass through zlib's 32-bit uInt,
// so plain must stay under 4 GiB.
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

// The inputs shared by the benchmarks: plain text, its gzip member for the raw inflaters, and the
// encrypted payload for the reader and raw AES. BM_LibdeflateRoad takes member.size() as the
// length of the decrypted payload, so GzipMember has to yield the same length as the compression
// inside CompressBytes2.
struct Data {
  PayloadKey key = BenchKey();
  Bytes plain, member, payload;
  Data() {
    // Size the plain text so that the payload comes out at 64 MiB.
    const Bytes sample = AssemblyLike(8 << 20, 1);
    // Plain bytes per compressed byte. If the 8 MiB sample shrank to 4 MiB, the ratio would be 2
    // and plain would be made 128 MiB long. It is an estimate, so the payload lands near the
    // target, not exactly on it.
    const double ratio = double(sample.size()) / double(GzipMember(sample).size());
    plain = AssemblyLike(static_cast<size_t>(double(kPayloadTarget) * ratio), 1);
    member = GzipMember(plain);
    payload = ZipUtility::CompressBytes2(plain, key);
    if (ZipUtility::DecompressBytes2(payload, key) != plain) throw std::runtime_error("round trip failed");
  }
};

// Built on the first call and kept until exit, so the benchmarks all measure the same bytes.
Data& TheData() {
  static Data d;
  return d;
}

double MiB(double bytes) { return bytes / double(1 << 20); }

// Argument: the engine (PayloadInflater as an integer).
void BM_DecompressBytes2(benchmark::State& state) {
  Data& d = TheData();
  const auto engine = static_cast<PayloadInflater>(state.range(0));
  int64_t peakExtra = 0;
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  for (auto _ : state) {
    // The peak is lowered to the current level and that level is taken as the base, so the
    // difference is what this one call added, its returned vector included.
    alloc_counter::ResetPeak();
    const int64_t base = alloc_counter::Live();
    {
      Bytes out = ZipUtility::DecompressBytes2(d.payload, d.key, engine);
      benchmark::DoNotOptimize(out.data());
    }
    // Reading after out is freed still works, because the peak drops only at ResetPeak. The
    // largest call of the loop is kept.
    peakExtra = std::max(peakExtra, alloc_counter::Peak() - base);
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  state.counters["page_faults"] = double(after.ru_minflt - before.ru_minflt) / double(state.iterations());
  // Throughput counts encrypted input bytes, as in BM_RawAes256CbcDecrypt, so the two rates
  // compare directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.payload.size()));
  state.counters["payload_MiB"] = MiB(double(d.payload.size()));
  state.counters["plain_MiB"] = MiB(double(d.plain.size()));
  state.counters["peak_extra_MiB"] = MiB(double(peakExtra));
  state.counters["peak_extra_x_payload"] = double(peakExtra) / double(d.payload.size());
  state.counters["peak_extra_x_plain"] = double(peakExtra) / double(d.plain.size());
  // The limit: 1.1 x the plain output plus the payload.
  state.counters["peak_extra_x_limit"] = double(peakExtra) / (1.1 * double(d.plain.size()) + double(d.payload.size()));
}

// The two references: OpenSSL's raw AES-256-CBC decryption and zlib's raw inflate of the member.
bool RawDecrypt(EVP_CIPHER_CTX* ctx, const Data& d, Bytes& out) {
  // out needs 16 bytes beyond the payload, the spare block OpenSSL asks for. Update writes n1
  // bytes and holds back the last block; Final strips its padding, writes the rest behind them and
  // returns 1 only if the padding is well formed. Init sets cipher, key and iv afresh, so ctx can
  // be reused. The length is passed as an int, so the payload must stay below 2 GiB.
  int n1 = 0, n2 = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, d.key.key.data(), d.key.iv.data());
  EVP_DecryptUpdate(ctx, out.data(), &n1, d.payload.data(), static_cast<int>(d.payload.size()));
  return EVP_DecryptFinal_ex(ctx, out.data() + n1, &n2) == 1;
}

// Raw inflate of the member into a ready buffer, by each library.
enum RawEngine { kRawZlib, kRawIsal, kRawLibdeflate };

// With the whole input and enough output room, one Z_FINISH call does everything. Z_STREAM_END
// comes only after the gzip trailer's CRC-32 and length have matched, so true vouches for the
// content too.
bool RawInflateZlib(const Data& d, Bytes& out) {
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

// Runs one library over d.member into the caller's buffer, which must hold the whole plain text.
// An engine that is not built in returns false, which BM_RawInflate reports as an error.
bool RawInflate(RawEngine engine, const Data& d, Bytes& out) {
  switch (engine) {
    case kRawZlib: return RawInflateZlib(d, out);
    case kRawIsal: {
#if defined(BOOTLAYER_HAVE_ISAL)
      // Kept between calls, one per thread, so the state takes no stack space and no allocation
      // per call; isal_inflate_init resets it.
      static thread_local inflate_state st;
      isal_inflate_init(&st);
      st.crc_flag = ISAL_GZIP;  // header, inflate, CRC-32 and length checked
      st.next_in = const_cast<uint8_t*>(d.member.data());
      st.avail_in = static_cast<uint32_t>(d.member.size());
      st.next_out = out.data();
      st.avail_out = static_cast<uint32_t>(out.size());
      // ISAL_DECOMP_OK alone also covers stopping early for lack of input or room, so the finished
      // state is required as well.
      return isal_inflate(&st) == ISAL_DECOMP_OK && st.block_state == ISAL_BLOCK_FINISH;
#else
      return false;
#endif
    }
    case kRawLibdeflate: {
#if defined(BOOTLAYER_HAVE_LIBDEFLATE)
      static libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
      size_t inUsed = 0, outUsed = 0;
      // Given a place for the output length, libdeflate accepts output shorter than the buffer.
      // BM_RawInflate passes one byte more than the plain text needs, so the length is compared
      // here.
      return libdeflate_gzip_decompress_ex(dec, d.member.data(), d.member.size(), out.data(), out.size(), &inUsed,
                                           &outUsed) == LIBDEFLATE_SUCCESS &&
             outUsed == d.plain.size();
#else
      return false;
#endif
    }
  }
  return false;
}

// The raw inflate of the reader's own engine.
RawEngine ReaderEngine() { return ZipUtility::DefaultInflater() == PayloadInflater::Isal ? kRawIsal : kRawZlib; }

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

// Argument: the library (RawEngine).
void BM_RawInflate(benchmark::State& state) {
  Data& d = TheData();
  const auto engine = static_cast<RawEngine>(state.range(0));
  // Allocated and zeroed before the loop, so its pages are already touched and the timing holds
  // inflation alone.
  Bytes out(d.plain.size() + 1);
  for (auto _ : state) {
    if (!RawInflate(engine, d, out)) state.SkipWithError("inflate failed (library not built in?)");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.member.size()));
}

#if defined(BOOTLAYER_HAVE_LIBDEFLATE)
// What a reader on libdeflate would cost: libdeflate inflates whole buffers only, so the member
// is decrypted into a buffer of its own first, then inflated into an output sized from ISIZE.
void BM_LibdeflateRoad(benchmark::State& state) {
  Data& d = TheData();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    // Both buffers are made anew in each iteration, so their zeroing and first touch count towards
    // the time, as they would in a reader that returns its output.
    Bytes member(d.payload.size() + 16);
    if (!RawDecrypt(ctx, d, member)) state.SkipWithError("decrypt failed");
    const size_t memberLen = d.member.size();
    // A gzip member ends with ISIZE, the plain length modulo 2^32 in little-endian order: bytes 00
    // 00 00 08 give 8 << 24, or 128 MiB. Widening to size_t before the shift keeps the top byte
    // from overflowing an int.
    const uint8_t* field = member.data() + memberLen - 4;
    const size_t claimed = size_t(field[0]) | size_t(field[1]) << 8 | size_t(field[2]) << 16 | size_t(field[3]) << 24;
    Bytes out(claimed);
    size_t inUsed = 0, outUsed = 0;
    if (libdeflate_gzip_decompress_ex(dec, member.data(), memberLen, out.data(), out.size(), &inUsed, &outUsed) !=
        LIBDEFLATE_SUCCESS)
      state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(dec);
  EVP_CIPHER_CTX_free(ctx);
}
#endif

// For the cost split only: the same raw inflate, into a new output vector each time (what any
// function that returns its output pays for first touching fresh memory).
void BM_RawInflateFreshOutput(benchmark::State& state) {
  Data& d = TheData();
  for (auto _ : state) {
    Bytes out(d.plain.size() + 1);
    if (!RawInflate(ReaderEngine(), d, out)) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
}

// The reader and a reference back to back in each iteration (order rotating), and the ratio of
// each pair: drift on a shared machine then hits both sides of a ratio alike. Reports the median
// ratio. Argument 0: reference = raw AES + the engine's raw inflate (reader / reference);
// argument 1: reference = the same reader on zlib (reference / reader, the speed-up).
void BM_PairedRatio(benchmark::State& state) {
  const bool againstZlibRoad = state.range(0) == 1;
  Data& d = TheData();
  // Made once for the raw-layer reference, which therefore writes into ready memory, while the
  // reader pays for a fresh vector on each call.
  Bytes aesOut(d.payload.size() + 16), inflateOut(d.plain.size() + 1);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration t) { return std::chrono::duration<double, std::milli>(t).count(); };
  auto ours = [&] {
    Bytes out = ZipUtility::DecompressBytes2(d.payload, d.key);
    benchmark::DoNotOptimize(out.data());
  };
  auto reference = [&] {
    if (againstZlibRoad) {
      Bytes out = ZipUtility::DecompressBytes2(d.payload, d.key, PayloadInflater::Zlib);
      benchmark::DoNotOptimize(out.data());
      return;
    }
    RawDecrypt(ctx, d, aesOut);
    RawInflate(ReaderEngine(), d, inflateOut);
    benchmark::DoNotOptimize(aesOut.data());
    benchmark::DoNotOptimize(inflateOut.data());
  };
  std::vector<double> ratios;
  bool oursFirst = true;
  for (auto _ : state) {
    double tOurs = 0, tRef = 0;
    // With oursFirst true, k = 0 runs the reader and k = 1 the reference; with it false the order
    // swaps. The same test then files the time under tOurs or tRef. Freeing the vector a side
    // creates is timed too, since it dies inside the lambda.
    for (int k = 0; k < 2; ++k) {
      const auto t0 = Clock::now();
      (oursFirst == (k == 0)) ? ours() : reference();
      const double t = ms(Clock::now() - t0);
      (oursFirst == (k == 0) ? tOurs : tRef) = t;
    }
    oursFirst = !oursFirst;
    // Against the raw layers lower is better: 230 ms over 200 ms gives 1.15. For the zlib road the
    // division is turned round, so higher is better: 500 ms over 200 ms gives 2.5.
    ratios.push_back(againstZlibRoad ? tRef / tOurs : tOurs / tRef);
    // Manual time is given in seconds, and only the reader's share is reported.
    state.SetIterationTime(tOurs / 1000);
  }
  EVP_CIPHER_CTX_free(ctx);
  std::sort(ratios.begin(), ratios.end());
  // The middle of the sorted ratios: index 10 of 21, or 7 of 15. The fixed iteration counts below
  // are odd and nonzero, which gives a true middle and keeps front() and back() valid.
  state.counters["ratio_median"] = ratios[ratios.size() / 2];
  state.counters["ratio_min"] = ratios.front();
  state.counters["ratio_max"] = ratios.back();
}

using bench_support::Fastest;

// Initialised before main and ahead of the registrations that use them, so these two must stay
// above the BENCHMARK lines.
const int kDefaultEngine = static_cast<int>(ZipUtility::DefaultInflater());
const int kZlibEngine = static_cast<int>(PayloadInflater::Zlib);

// The same function is registered under two names because RatioReporter files results by name
// without the argument. Repetitions yield the median aggregate and ComputeStatistics adds "min";
// PrintSummary looks both up by these exact names. Keep the unit at milliseconds, since the
// reporter stores times in the registered unit.
BENCHMARK(BM_DecompressBytes2)
    ->Name("BM_DecompressBytes2")
    ->Arg(kDefaultEngine)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_DecompressBytes2)
    ->Name("BM_DecompressBytes2_ZlibRoad")
    ->Arg(kZlibEngine)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_RawAes256CbcDecrypt)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_RawInflate)
    ->Name("BM_RawInflate_Zlib")
    ->Arg(kRawZlib)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ComputeStatistics("min", Fastest);
#if defined(BOOTLAYER_HAVE_ISAL)
BENCHMARK(BM_RawInflate)
    ->Name("BM_RawInflate_Isal")
    ->Arg(kRawIsal)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ComputeStatistics("min", Fastest);
#endif
#if defined(BOOTLAYER_HAVE_LIBDEFLATE)
BENCHMARK(BM_RawInflate)
    ->Name("BM_RawInflate_Libdeflate")
    ->Arg(kRawLibdeflate)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ComputeStatistics("min", Fastest);
#endif
#if defined(BOOTLAYER_HAVE_LIBDEFLATE)
BENCHMARK(BM_LibdeflateRoad)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ComputeStatistics("min", Fastest);
#endif
BENCHMARK(BM_RawInflateFreshOutput)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ComputeStatistics("min", Fastest);
// Manual time is used because an iteration runs both sides but reports just one.
BENCHMARK(BM_PairedRatio)
    ->Name("BM_PairedRatio_RawLayers")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(21);
BENCHMARK(BM_PairedRatio)
    ->Name("BM_PairedRatio_ZlibRoad")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);

// Keeps the median and fastest real time of each benchmark for the closing ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> median, fastest;  // milliseconds
  std::map<std::string, std::map<std::string, double>> counters;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string& name = r.run_name.function_name;
      // The paired benchmarks are registered without repetitions and by default yield no
      // aggregates, so their counters are taken from the plain run, before the check below skips
      // it.
      if (name.rfind("BM_PairedRatio", 0) == 0)
        for (auto& [k, v] : r.counters) counters[name][k] = v.value;
      if (r.run_type != Run::RT_Aggregate) continue;
      if (r.aggregate_name == "median") {
        median[name] = r.GetAdjustedRealTime();
        for (auto& [k, v] : r.counters) counters[name][k] = v.value;
      } else if (r.aggregate_name == "min") {
        fastest[name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Gives 0 for a benchmark or counter with no result, such as one filtered out on the command
  // line. Looking up an unknown benchmark inserts an empty entry, so this can't be const.
  double Counter(const std::string& bench, const std::string& name) {
    auto& c = counters[bench];
    return c.count(name) ? c.at(name) : 0.0;
  }
};

const char* EngineName(PayloadInflater e) { return e == PayloadInflater::Isal ? "ISA-L" : "zlib"; }

// Timing lines appear only if the medians they need exist, so a filtered run gives a shorter
// summary. The closing memory line is printed regardless, with zeros if BM_DecompressBytes2 did
// not run. Targets are shown, not enforced.
void PrintSummary(RatioReporter& reporter) {
  const auto& m = reporter.median;
  const auto& f = reporter.fastest;
  const char* engine = EngineName(ZipUtility::DefaultInflater());
  const std::string rawName =
      ZipUtility::DefaultInflater() == PayloadInflater::Isal ? "BM_RawInflate_Isal" : "BM_RawInflate_Zlib";
  std::printf("\nreader engine: %s\n", engine);
  std::printf("raw inflate, median ms:");
  // Skipping 14 characters drops "BM_RawInflate_" and leaves the library's name; the 15 used
  // further down drop "BM_PairedRatio_".
  for (const char* name : {"BM_RawInflate_Zlib", "BM_RawInflate_Isal", "BM_RawInflate_Libdeflate"})
    if (m.count(name)) std::printf("  %s %.1f", name + 14, m.at(name));
  std::printf("\n");
  if (m.count("BM_DecompressBytes2") && m.count("BM_RawAes256CbcDecrypt") && m.count(rawName)) {
    const double ours = m.at("BM_DecompressBytes2");
    const double ref = m.at("BM_RawAes256CbcDecrypt") + m.at(rawName);
    std::printf(
        "median: DecompressBytes2 %.1f ms vs raw AES %.1f ms + raw %s inflate %.1f ms = %.1f ms: ratio %.3f (target <= "
        "1.15)\n",
        ours, m.at("BM_RawAes256CbcDecrypt"), engine, m.at(rawName), ref, ours / ref);
    if (f.count("BM_DecompressBytes2") && f.count("BM_RawAes256CbcDecrypt") && f.count(rawName))
      std::printf("fastest: DecompressBytes2 %.1f ms vs raw AES %.1f ms + raw inflate %.1f ms: ratio %.3f\n",
                  f.at("BM_DecompressBytes2"), f.at("BM_RawAes256CbcDecrypt"), f.at(rawName),
                  f.at("BM_DecompressBytes2") / (f.at("BM_RawAes256CbcDecrypt") + f.at(rawName)));
    if (m.count("BM_DecompressBytes2_ZlibRoad"))
      std::printf("median: zlib road %.1f ms / DecompressBytes2 %.1f ms: %.2f times as fast (target >= 2.5)\n",
                  m.at("BM_DecompressBytes2_ZlibRoad"), ours, m.at("BM_DecompressBytes2_ZlibRoad") / ours);
    if (m.count("BM_LibdeflateRoad"))
      std::printf("median: a libdeflate reader (whole buffers) %.1f ms: %.3f x DecompressBytes2\n",
                  m.at("BM_LibdeflateRoad"), m.at("BM_LibdeflateRoad") / ours);
    if (m.count("BM_RawInflateFreshOutput"))
      std::printf("cost split: raw inflate into a new vector %.1f ms (%.3f x the reused buffer)\n",
                  m.at("BM_RawInflateFreshOutput"), m.at("BM_RawInflateFreshOutput") / m.at(rawName));
  }
  for (const char* name : {"BM_PairedRatio_RawLayers", "BM_PairedRatio_ZlibRoad"})
    if (reporter.Counter(name, "ratio_median") > 0)
      std::printf("paired %s: median ratio %.3f (min %.3f, max %.3f) over back-to-back runs\n", name + 15,
                  reporter.Counter(name, "ratio_median"), reporter.Counter(name, "ratio_min"),
                  reporter.Counter(name, "ratio_max"));
  const std::string ours = "BM_DecompressBytes2";
  std::printf(
      "payload %.1f MiB, plain %.1f MiB, peak extra heap %.1f MiB = %.2f x payload, %.2f x plain, "
      "%.3f x (1.1 x plain + payload) (target <= 1)\n",
      reporter.Counter(ours, "payload_MiB"), reporter.Counter(ours, "plain_MiB"),
      reporter.Counter(ours, "peak_extra_MiB"), reporter.Counter(ours, "peak_extra_x_payload"),
      reporter.Counter(ours, "peak_extra_x_plain"), reporter.Counter(ours, "peak_extra_x_limit"));
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench_support::InitializeInterleaved(argc, argv)) return 1;
  // Builds the data now, so its cost falls outside the timings and a failed round trip stops the
  // program before anything is measured.
  TheData();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
