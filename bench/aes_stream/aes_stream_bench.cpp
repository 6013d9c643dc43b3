// SeekableAesStream over a 256 MiB encrypted file in memory: sequential 64 KiB reads and random
// 4 KiB reads, against OpenSSL's raw AES-128-CTR over the same bytes. The ratio that matters is
// sequential stream throughput / raw CTR throughput (target: at least 0.5).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "platform/engine/Stream.h"
#include "resources/SeekableAesStream.h"

namespace {

constexpr size_t kFileSize = size_t{256} << 20;
const std::array<uint8_t, 16> kKey = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15, 16};

std::shared_ptr<engine::MemoryStream> File() {
  static std::shared_ptr<engine::MemoryStream> file = [] {
    std::vector<uint8_t> bytes(kFileSize);
    std::mt19937_64 rng(42);
    for (size_t i = 0; i < kFileSize; i += 8) {
      uint64_t v = rng();
      for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    return std::make_shared<engine::MemoryStream>(std::move(bytes), false);
  }();
  return file;
}

void BM_SeekableAesStream_Sequential64K(benchmark::State& state) {
  auto file = File();
  SeekableAesStream stream(file, kKey);
  stream.autoDisposeBaseStream = false;
  std::vector<uint8_t> buf(64 * 1024);
  for (auto _ : state) {
    stream.SetPosition(0);
    for (size_t done = 0; done < kFileSize; done += buf.size()) benchmark::DoNotOptimize(stream.Read(buf.data(), buf.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}

void BM_SeekableAesStream_Random4K(benchmark::State& state) {
  auto file = File();
  SeekableAesStream stream(file, kKey);
  stream.autoDisposeBaseStream = false;
  std::vector<uint8_t> buf(4096);
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int64_t> pos(0, static_cast<int64_t>(kFileSize - buf.size()));
  constexpr int kReads = 16384;  // 64 MiB per iteration
  for (auto _ : state) {
    for (int i = 0; i < kReads; ++i) {
      stream.SetPosition(pos(rng));
      benchmark::DoNotOptimize(stream.Read(buf.data(), buf.size()));
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kReads * static_cast<int64_t>(buf.size()));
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

}  // namespace

BENCHMARK(BM_OpenSslAes128Ctr_Raw64K)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SeekableAesStream_Sequential64K)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SeekableAesStream_Random4K)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
