// SeekableAesStream: counter-mode keystream over AES-128, computed per read in batches: fused
// with the XOR on AES instructions where the processor has them, OpenSSL ECB otherwise.
#include "resources/SeekableAesStream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "platform/engine/Base64.h"
#include "platform/engine/Settings.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define BOOTLAYER_AES_INSTRUCTIONS 1
#endif

namespace {

constexpr size_t kBlock = 16;
// Blocks per cipher call: a read of up to 64 KiB gets its whole keystream from one call; longer
// reads go in 64 KiB pieces so the scratch stays small and in cache.
constexpr size_t kChunkBlocks = 4096;
// One more block for a span that starts inside a block.
constexpr size_t kMaxCallBlocks = kChunkBlocks + 1;

std::vector<uint8_t> DecodeBase64(const std::string& text, const char* what) {
  auto out = engine::TryBase64Decode(text);
  if (!out || out->empty()) throw std::runtime_error(std::string("setting '") + what + "' is not valid Base64");
  return std::move(*out);
}

}  // namespace

// Watch points: a program that defines them (the stream's tests and bench) sees each cipher call
// (one per span of up to 64 KiB) and each key derivation on the thread that makes it. Elsewhere
// they stay undefined, and each costs a comparison with null.
namespace bundle_keystream_watch {
[[gnu::weak, gnu::visibility("default")]] void CipherCall();
[[gnu::weak, gnu::visibility("default")]] void KeyDerived();
}  // namespace bundle_keystream_watch

// ---------------------------------------------------------------------------------------------
// AES instructions (x86-64): key schedule and the fused counter-mode pass

namespace {
#if defined(BOOTLAYER_AES_INSTRUCTIONS)
bool HasAesInstructions() {
  static const bool has = __builtin_cpu_supports("aes");
  return has;
}

__attribute__((target("aes"))) inline __m128i NextRoundKey(__m128i key, __m128i assist) {
  assist = _mm_shuffle_epi32(assist, 0xff);
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  return _mm_xor_si128(key, assist);
}

__attribute__((target("aes"))) void ExpandKey(const uint8_t* key, uint8_t* roundKeys) {
  __m128i rk[11];
  rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
#define BOOTLAYER_ROUND_KEY(i, rcon) rk[i] = NextRoundKey(rk[i - 1], _mm_aeskeygenassist_si128(rk[i - 1], rcon))
  BOOTLAYER_ROUND_KEY(1, 0x01);
  BOOTLAYER_ROUND_KEY(2, 0x02);
  BOOTLAYER_ROUND_KEY(3, 0x04);
  BOOTLAYER_ROUND_KEY(4, 0x08);
  BOOTLAYER_ROUND_KEY(5, 0x10);
  BOOTLAYER_ROUND_KEY(6, 0x20);
  BOOTLAYER_ROUND_KEY(7, 0x40);
  BOOTLAYER_ROUND_KEY(8, 0x80);
  BOOTLAYER_ROUND_KEY(9, 0x1b);
  BOOTLAYER_ROUND_KEY(10, 0x36);
#undef BOOTLAYER_ROUND_KEY
  for (int i = 0; i < 11; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(roundKeys) + i, rk[i]);
}

// Keystream block j: the counter block (j little-endian in bytes 0..7, zeros after) encrypted.
__attribute__((target("aes"))) inline __m128i KeystreamBlock(const __m128i* rk, uint64_t j) {
  __m128i x = _mm_xor_si128(_mm_set_epi64x(0, static_cast<long long>(j)), rk[0]);
  for (int r = 1; r < 10; ++r) x = _mm_aesenc_si128(x, rk[r]);
  return _mm_aesenclast_si128(x, rk[10]);
}

// out[0..n) := src XOR the keystream bytes that start at index `skip` of block j. Whole blocks
// go eight at a time, so eight encryptions are in flight while the source bytes stream in.
__attribute__((target("aes"))) void AesNiPass(const uint8_t* roundKeys, uint64_t j, size_t skip, const uint8_t* src,
                                              uint8_t* out, size_t n) {
  const __m128i* rk = reinterpret_cast<const __m128i*>(roundKeys);
  alignas(16) uint8_t ks[kBlock];
  // A random read's source is rarely in cache: ask for its first lines at once (a hint only).
  for (size_t o = 0; o < std::min<size_t>(n, 4096); o += 64) __builtin_prefetch(src + o, 0, 0);
  if (skip > 0) {
    _mm_store_si128(reinterpret_cast<__m128i*>(ks), KeystreamBlock(rk, j++));
    const size_t k = std::min(n, kBlock - skip);
    for (size_t i = 0; i < k; ++i) out[i] = static_cast<uint8_t>(src[i] ^ ks[skip + i]);
    src += k;
    out += k;
    n -= k;
  }
  size_t blocks = n / kBlock;
  for (; blocks >= 8; blocks -= 8, j += 8, src += 8 * kBlock, out += 8 * kBlock) {
    __builtin_prefetch(src + 1024, 0, 0);
    __m128i x[8];
    for (int i = 0; i < 8; ++i) x[i] = _mm_xor_si128(_mm_set_epi64x(0, static_cast<long long>(j + i)), rk[0]);
    for (int r = 1; r < 10; ++r)
      for (int i = 0; i < 8; ++i) x[i] = _mm_aesenc_si128(x[i], rk[r]);
    for (int i = 0; i < 8; ++i) {
      const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src) + i);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + i, _mm_xor_si128(_mm_aesenclast_si128(x[i], rk[10]), in));
    }
  }
  for (; blocks > 0; --blocks, ++j, src += kBlock, out += kBlock) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(KeystreamBlock(rk, j), in));
  }
  const size_t tail = n % kBlock;
  if (tail > 0) {
    _mm_store_si128(reinterpret_cast<__m128i*>(ks), KeystreamBlock(rk, j));
    for (size_t i = 0; i < tail; ++i) out[i] = static_cast<uint8_t>(src[i] ^ ks[i]);
  }
}

bool HasWideAesInstructions() {
  // VAES is read from the processor itself: not every compiler's feature test knows its name.
  static const bool has = [] {
    if (!HasAesInstructions() || !__builtin_cpu_supports("avx2")) return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (c & (1u << 9)) != 0;
  }();
  return has;
}

// The same on 256-bit AES instructions (VAES): two blocks per instruction, sixteen in flight.
// The partial first block and what is left after the last group of sixteen go the 128-bit way.
__attribute__((target("aes,avx2,vaes"))) void VaesPass(const uint8_t* roundKeys, uint64_t j, size_t skip,
                                                       const uint8_t* src, uint8_t* out, size_t n) {
  for (size_t o = 0; o < std::min<size_t>(n, 4096); o += 64) __builtin_prefetch(src + o, 0, 0);
  if (skip > 0) {
    const size_t k = std::min(n, kBlock - skip);
    AesNiPass(roundKeys, j++, skip, src, out, k);
    src += k;
    out += k;
    n -= k;
  }
  __m256i rk[11];
  for (int r = 0; r < 11; ++r)
    rk[r] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(roundKeys) + r));
  for (; n >= 16 * kBlock; n -= 16 * kBlock, j += 16, src += 16 * kBlock, out += 16 * kBlock) {
    __builtin_prefetch(src + 1024, 0, 0);
    __m256i x[8];
    for (int i = 0; i < 8; ++i)
      x[i] = _mm256_xor_si256(
          _mm256_set_epi64x(0, static_cast<long long>(j + 2 * i + 1), 0, static_cast<long long>(j + 2 * i)), rk[0]);
    for (int r = 1; r < 10; ++r)
      for (int i = 0; i < 8; ++i) x[i] = _mm256_aesenc_epi128(x[i], rk[r]);
    for (int i = 0; i < 8; ++i) {
      const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src) + i);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out) + i,
                          _mm256_xor_si256(_mm256_aesenclast_epi128(x[i], rk[10]), in));
    }
  }
  if (n > 0) AesNiPass(roundKeys, j, 0, src, out, n);
}
#else
bool HasAesInstructions() { return false; }
bool HasWideAesInstructions() { return false; }
#endif
}  // namespace

// ---------------------------------------------------------------------------------------------
// BundleKeystream

bool BundleKeystream::Has(KeystreamRoad road) {
  switch (road) {
    case KeystreamRoad::Vaes: return HasWideAesInstructions();
    case KeystreamRoad::AesNi: return HasAesInstructions();
    case KeystreamRoad::OpenSsl: return true;
  }
  return false;
}

KeystreamRoad BundleKeystream::BestRoad() {
  if (Has(KeystreamRoad::Vaes)) return KeystreamRoad::Vaes;
  if (Has(KeystreamRoad::AesNi)) return KeystreamRoad::AesNi;
  return KeystreamRoad::OpenSsl;
}

BundleKeystream::BundleKeystream(const std::array<uint8_t, 16>& key) : BundleKeystream(key, BestRoad()) {}

BundleKeystream::BundleKeystream(const std::array<uint8_t, 16>& key, KeystreamRoad road) : road_(road) {
  if (!Has(road)) throw std::runtime_error("this processor has no such AES road for the bundle stream");
#if defined(BOOTLAYER_AES_INSTRUCTIONS)
  if (road != KeystreamRoad::OpenSsl) {
    ExpandKey(key.data(), roundKeys_);
    return;
  }
#endif
  ctx_ = EVP_CIPHER_CTX_new();
  if (!ctx_ || EVP_EncryptInit_ex(ctx_, EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1) {
    EVP_CIPHER_CTX_free(ctx_);
    throw std::runtime_error("cannot create the AES-128 cipher of the bundle stream");
  }
  EVP_CIPHER_CTX_set_padding(ctx_, 0);
}

BundleKeystream::~BundleKeystream() {
  EVP_CIPHER_CTX_free(ctx_);
  OPENSSL_cleanse(roundKeys_, sizeof roundKeys_);
}

std::array<uint8_t, 16> BundleKeystream::DeriveKey(const std::string& password, const std::vector<uint8_t>& salt) {
  std::vector<uint8_t> first(password.begin(), password.end());
  first.insert(first.end(), salt.begin(), salt.end());
  uint8_t t[SHA_DIGEST_LENGTH];
  SHA1(first.data(), first.size(), t);
  for (int i = 1; i < 100; ++i) SHA1(t, sizeof t, t);
  std::array<uint8_t, 16> key{};
  std::memcpy(key.data(), t, key.size());
  OPENSSL_cleanse(t, sizeof t);
  return key;
}

namespace {
struct DerivedKey {
  std::string password, salt;  // the settings it was derived from
  std::array<uint8_t, 16> key{};
};
std::mutex g_keyMutex;
std::optional<DerivedKey> g_lastKey;  // guarded by g_keyMutex
}  // namespace

std::array<uint8_t, 16> BundleKeystream::KeyFromSettings() {
  std::string password = engine::Settings::Require("bundlePassword");
  std::string saltText = engine::Settings::Require("bundleSalt");
  std::lock_guard lock(g_keyMutex);
  if (g_lastKey && g_lastKey->password == password && g_lastKey->salt == saltText) return g_lastKey->key;
  std::vector<uint8_t> salt = DecodeBase64(saltText, "bundleSalt");
  if (salt.size() != 16) throw std::runtime_error("setting 'bundleSalt' must hold 16 bytes");
  const std::array<uint8_t, 16> key = DeriveKey(password, salt);
  if (g_lastKey) OPENSSL_cleanse(g_lastKey->key.data(), g_lastKey->key.size());
  g_lastKey = DerivedKey{std::move(password), std::move(saltText), key};
  if (bundle_keystream_watch::KeyDerived) bundle_keystream_watch::KeyDerived();
  return g_lastKey->key;
}

namespace {
#if defined(__SANITIZE_THREAD__)
#define BOOTLAYER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BOOTLAYER_TSAN 1
#endif
#endif
// out may be src (in place); ks never overlaps either. Wider vectors where the processor has them.
// Not under ThreadSanitizer: the loader runs the clone resolver (instrumented) before the
// sanitizer's runtime is set up, and the library then fails to load.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(BOOTLAYER_TSAN)
__attribute__((target_clones("avx2", "default")))
#endif
void XorFrom(uint8_t* out, const uint8_t* src, const uint8_t* __restrict ks, size_t n) {
  if (out == src) {
    for (size_t i = 0; i < n; ++i) out[i] ^= ks[i];
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(src[i] ^ ks[i]);
  }
}
}  // namespace

void BundleKeystream::Blocks(uint64_t firstBlock, size_t blocks) {
  if (counters_.size() < blocks * 2) {
    counters_.assign(blocks * 2, 0);
    keystream_.resize(blocks * 2);
  }
  // Counter block j: j in bytes 0..7 (least significant first), zeros in bytes 8..15.
  uint64_t* c = counters_.data();
  if constexpr (std::endian::native == std::endian::little) {
    for (size_t b = 0; b < blocks; ++b) c[2 * b] = firstBlock + b;
  } else {
    auto* bytes = reinterpret_cast<uint8_t*>(c);
    for (size_t b = 0; b < blocks; ++b)
      for (int i = 0; i < 8; ++i) bytes[16 * b + i] = static_cast<uint8_t>((firstBlock + b) >> (8 * i));
  }
  int bytes = static_cast<int>(blocks * kBlock);
  int outLen = 0;
  if (EVP_EncryptUpdate(ctx_, reinterpret_cast<unsigned char*>(keystream_.data()), &outLen,
                        reinterpret_cast<const unsigned char*>(counters_.data()), bytes) != 1 ||
      outLen != bytes)
    throw std::runtime_error("AES-128 encryption of the bundle keystream failed");
}

void BundleKeystream::Apply(uint8_t* data, size_t count, int64_t streamPos) { ApplyFrom(data, data, count, streamPos); }

void BundleKeystream::ApplyFrom(const uint8_t* src, uint8_t* data, size_t count, int64_t streamPos) {
  if (count == 0) return;
  if (streamPos < 0) throw std::runtime_error("bundle keystream at a negative position");
  uint64_t pos = static_cast<uint64_t>(streamPos);
  uint64_t block = pos / kBlock + 1;
  size_t skip = static_cast<size_t>(pos % kBlock);
  while (count > 0) {
    size_t blocks = std::min(kMaxCallBlocks, (skip + count + kBlock - 1) / kBlock);
    size_t n = std::min(count, blocks * kBlock - skip);
    if (bundle_keystream_watch::CipherCall) bundle_keystream_watch::CipherCall();
#if defined(BOOTLAYER_AES_INSTRUCTIONS)
    if (road_ == KeystreamRoad::Vaes) {
      VaesPass(roundKeys_, block, skip, src, data, n);
    } else if (road_ == KeystreamRoad::AesNi) {
      AesNiPass(roundKeys_, block, skip, src, data, n);
    } else
#endif
    {
      Blocks(block, blocks);
      XorFrom(data, src, reinterpret_cast<const uint8_t*>(keystream_.data()) + skip, n);
    }
    data += n;
    src += n;
    count -= n;
    block += blocks;
    skip = 0;
  }
}

void BundleKeystream::Generate(uint8_t* out, size_t count, int64_t streamPos) {
  std::memset(out, 0, count);
  Apply(out, count, streamPos);
}

// ---------------------------------------------------------------------------------------------
// SeekableAesStream

SeekableAesStream::SeekableAesStream(std::shared_ptr<engine::Stream> baseStream)
    : SeekableAesStream(std::move(baseStream), BundleKeystream::KeyFromSettings()) {}

SeekableAesStream::SeekableAesStream(std::shared_ptr<engine::Stream> baseStream, const std::array<uint8_t, 16>& key)
    : baseStream_(std::move(baseStream)),
      memory_(dynamic_cast<engine::MemoryStream*>(baseStream_.get())),
      encryptor_(std::make_unique<BundleKeystream>(key)) {}

SeekableAesStream::~SeekableAesStream() = default;

engine::Stream& SeekableAesStream::Base() const {
  if (disposed_) throw std::runtime_error("the bundle stream has been disposed");
  if (!baseStream_) throw std::runtime_error("the bundle stream wraps no stream");
  return *baseStream_;
}

bool SeekableAesStream::CanRead() const { return !disposed_ && baseStream_ && baseStream_->CanRead(); }
bool SeekableAesStream::CanSeek() const { return !disposed_ && baseStream_ && baseStream_->CanSeek(); }
bool SeekableAesStream::CanWrite() const { return !disposed_ && baseStream_ && baseStream_->CanWrite(); }
int64_t SeekableAesStream::Length() const { return Base().Length(); }
int64_t SeekableAesStream::Position() const { return Base().Position(); }
void SeekableAesStream::SetPosition(int64_t position) { Base().SetPosition(position); }
int64_t SeekableAesStream::Seek(int64_t offset, engine::SeekOrigin origin) { return Base().Seek(offset, origin); }
void SeekableAesStream::Flush() { Base().Flush(); }
void SeekableAesStream::SetLength(int64_t length) { Base().SetLength(length); }

size_t SeekableAesStream::Read(void* buffer, size_t count) {
  engine::Stream& base = Base();
  int64_t p = base.Position();
  auto* out = static_cast<uint8_t*>(buffer);
  if (engine::MemoryStream* memory = memory_) {
    // Bytes in memory are decrypted straight from the stream's storage: one pass, no copy first.
    int64_t length = memory->Length();
    if (p >= length || count == 0) return 0;
    size_t n = std::min(count, static_cast<size_t>(length - p));
    encryptor_->ApplyFrom(memory->bytes().data() + p, out, n, p);
    memory->Seek(static_cast<int64_t>(n), engine::SeekOrigin::Current);
    return n;
  }
  // Read and decrypt piece by piece, so each piece is XORed while it is still in the first-level
  // cache. A short read from the wrapped stream ends the read, as one large read would.
  size_t total = 0;
  while (total < count) {
    size_t want = std::min(count - total, kChunkBlocks * kBlock);
    size_t n = base.Read(out + total, want);
    encryptor_->Apply(out + total, n, p + static_cast<int64_t>(total));
    total += n;
    if (n < want) break;
  }
  return total;
}

void SeekableAesStream::Write(const void* buffer, size_t count) {
  engine::Stream& base = Base();
  int64_t p = base.Position();
  const auto* src = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    size_t n = std::min(count, kChunkBlocks * kBlock);
    if (scratch_.size() < n) scratch_.resize(n);
    encryptor_->ApplyFrom(src, scratch_.data(), n, p);
    base.Write(scratch_.data(), n);
    src += n;
    count -= n;
    p += static_cast<int64_t>(n);
  }
}

void SeekableAesStream::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  encryptor_.reset();
  if (autoDisposeBaseStream && baseStream_) baseStream_->Dispose();
}
