// SeekableAesStream: counter-mode keystream over AES-128 ECB, computed per read in batches.
#include "resources/SeekableAesStream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "platform/engine/Base64.h"
#include "platform/engine/Settings.h"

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

// ---------------------------------------------------------------------------------------------
// BundleKeystream

BundleKeystream::BundleKeystream(const std::array<uint8_t, 16>& key) {
  ctx_ = EVP_CIPHER_CTX_new();
  if (!ctx_ || EVP_EncryptInit_ex(ctx_, EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1) {
    EVP_CIPHER_CTX_free(ctx_);
    throw std::runtime_error("cannot create the AES-128 cipher of the bundle stream");
  }
  EVP_CIPHER_CTX_set_padding(ctx_, 0);
}

BundleKeystream::~BundleKeystream() { EVP_CIPHER_CTX_free(ctx_); }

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

std::array<uint8_t, 16> BundleKeystream::KeyFromSettings() {
  std::string password = engine::Settings::Require("bundlePassword");
  std::vector<uint8_t> salt = DecodeBase64(engine::Settings::Require("bundleSalt"), "bundleSalt");
  if (salt.size() != 16) throw std::runtime_error("setting 'bundleSalt' must hold 16 bytes");
  return DeriveKey(password, salt);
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
  ++cipherCalls_;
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
    Blocks(block, blocks);
    size_t n = std::min(count, blocks * kBlock - skip);
    XorFrom(data, src, reinterpret_cast<const uint8_t*>(keystream_.data()) + skip, n);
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
    : baseStream_(std::move(baseStream)), encryptor_(std::make_unique<BundleKeystream>(key)) {}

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
  if (auto* memory = dynamic_cast<engine::MemoryStream*>(&base)) {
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
    scratch_.assign(src, src + n);
    encryptor_->Apply(scratch_.data(), n, p);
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
