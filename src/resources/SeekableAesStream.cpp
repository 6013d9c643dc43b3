// SeekableAesStream: counter-mode keystream over AES-128 ECB, computed per read in batches.
#include "resources/SeekableAesStream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "platform/engine/Settings.h"

namespace {

constexpr size_t kBlock = 16;
// Blocks per cipher call: 64 KiB of keystream keeps the scratch in cache.
constexpr size_t kChunkBlocks = 4096;

std::vector<uint8_t> DecodeBase64(const std::string& text, const char* what) {
  std::string clean;
  for (char c : text)
    if (c != '\n' && c != '\r' && c != ' ') clean += c;
  if (clean.empty() || clean.size() % 4 != 0)
    throw std::runtime_error(std::string("setting '") + what + "' is not valid Base64");
  std::vector<uint8_t> out(clean.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) throw std::runtime_error(std::string("setting '") + what + "' is not valid Base64");
  size_t pad = 0;
  if (clean.back() == '=') ++pad;
  if (clean.size() >= 2 && clean[clean.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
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

void BundleKeystream::Blocks(uint64_t firstBlock, size_t blocks) {
  size_t bytes = blocks * kBlock;
  if (counters_.size() < bytes) {
    counters_.assign(bytes, 0);
    keystream_.resize(bytes);
  }
  uint8_t* c = counters_.data();
  for (size_t b = 0; b < blocks; ++b, c += kBlock) {
    uint64_t j = firstBlock + b;
    for (int i = 0; i < 8; ++i) c[i] = static_cast<uint8_t>(j >> (8 * i));
    // bytes 8..15 stay zero from the assign above
  }
  int outLen = 0;
  if (EVP_EncryptUpdate(ctx_, keystream_.data(), &outLen, counters_.data(), static_cast<int>(bytes)) != 1 ||
      outLen != static_cast<int>(bytes))
    throw std::runtime_error("AES-128 encryption of the bundle keystream failed");
}

void BundleKeystream::Apply(uint8_t* data, size_t count, int64_t streamPos) {
  if (count == 0) return;
  if (streamPos < 0) throw std::runtime_error("bundle keystream at a negative position");
  uint64_t pos = static_cast<uint64_t>(streamPos);
  uint64_t block = pos / kBlock + 1;
  size_t skip = static_cast<size_t>(pos % kBlock);
  while (count > 0) {
    size_t blocks = std::min(kChunkBlocks, (skip + count + kBlock - 1) / kBlock);
    Blocks(block, blocks);
    size_t n = std::min(count, blocks * kBlock - skip);
    const uint8_t* ks = keystream_.data() + skip;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t a, b;
      std::memcpy(&a, data + i, 8);
      std::memcpy(&b, ks + i, 8);
      a ^= b;
      std::memcpy(data + i, &a, 8);
    }
    for (; i < n; ++i) data[i] ^= ks[i];
    data += n;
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
  size_t n = base.Read(buffer, count);
  // Only the bytes that arrived are transformed; the rest of the span holds nothing of meaning.
  encryptor_->Apply(static_cast<uint8_t*>(buffer), n, p);
  return n;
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
