// SeekableAesStream: the decrypting (and encrypting) stream of the encrypted asset bundles.
//
// Encrypted bundle files carry no header: byte p of the file is plain byte p XOR keystream byte
// p. The keystream is AES-128 (single block) of little-endian 64-bit block counters starting at 1,
// under a key derived with PBKDF1 (SHA-1, 100 iterations, 16 bytes) from the password and salt
// settings ("bundlePassword", 8 ASCII characters; "bundleSalt", 16 bytes in Base64). No state is
// carried between reads, so any byte can be read after any seek.
//
//   auto file = std::make_shared<engine::FileStream>(path, engine::FileMode::Open, engine::FileAccess::Read);
//   auto plain = std::make_shared<SeekableAesStream>(file);   // reads decrypt, writes encrypt
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Stream.h"

struct evp_cipher_ctx_st;

// How a keystream is computed. On the two instruction roads the counters are built, encrypted
// and XORed into the data in one pass; on the OpenSSL road OpenSSL encrypts a batch of counter
// blocks (AES-128-ECB) and the keystream is XORed in afterwards.
enum class KeystreamRoad {
  Vaes,     // x86-64 256-bit AES instructions (VAES with AVX2): sixteen blocks in flight
  AesNi,    // x86-64 AES-NI: eight blocks in flight
  OpenSsl,  // any processor (OpenSSL picks its own AES code, ARMv8 crypto extensions included)
};

// The counter-mode keystream of the bundle format, computed in batches: one cipher call per
// transformed span of up to 64 KiB, whatever its length.
class BundleKeystream {
 public:
  // On the fastest road this processor has.
  explicit BundleKeystream(const std::array<uint8_t, 16>& key);
  // On a chosen road (tests compare them); throws std::runtime_error when the processor lacks it.
  BundleKeystream(const std::array<uint8_t, 16>& key, KeystreamRoad road);
  ~BundleKeystream();
  BundleKeystream(const BundleKeystream&) = delete;
  BundleKeystream& operator=(const BundleKeystream&) = delete;

  // XORs the keystream from stream position `streamPos` into data[0..count).
  void Apply(uint8_t* data, size_t count, int64_t streamPos);
  // Writes src XOR keystream into out (out may equal src).
  void ApplyFrom(const uint8_t* src, uint8_t* out, size_t count, int64_t streamPos);
  // Writes the keystream bytes of [streamPos, streamPos + count) into out.
  void Generate(uint8_t* out, size_t count, int64_t streamPos);

  // PBKDF1 (PKCS #5 v1.5) over SHA-1 with 100 iterations, 16 bytes.
  static std::array<uint8_t, 16> DeriveKey(const std::string& password, const std::vector<uint8_t>& salt);
  // The key from the "bundlePassword" and "bundleSalt" settings; throws std::runtime_error when a
  // setting is missing or malformed. The key is derived once per password and salt: later calls
  // with the same settings return it without deriving again.
  static std::array<uint8_t, 16> KeyFromSettings();
  // The road this keystream runs on.
  KeystreamRoad road() const { return road_; }
  // Whether this processor has `road`.
  static bool Has(KeystreamRoad road);
  // The fastest road this processor has.
  static KeystreamRoad BestRoad();

 private:
  // Fills keystream_ with blocks firstBlock .. firstBlock + blocks - 1 (the OpenSSL road).
  void Blocks(uint64_t firstBlock, size_t blocks);
  KeystreamRoad road_ = KeystreamRoad::OpenSsl;
  alignas(16) uint8_t roundKeys_[11 * 16] = {};  // the AES-128 key schedule (AES instructions)
  evp_cipher_ctx_st* ctx_ = nullptr;             // the OpenSSL road
  std::vector<uint64_t> counters_;               // two words per 16-byte counter block
  std::vector<uint64_t> keystream_;
};

class SeekableAesStream final : public engine::Stream {
 public:
  // Wraps baseStream (which holds encrypted bytes); the key comes from the settings.
  explicit SeekableAesStream(std::shared_ptr<engine::Stream> baseStream);
  // Wraps baseStream with a given key (the content build, tests).
  SeekableAesStream(std::shared_ptr<engine::Stream> baseStream, const std::array<uint8_t, 16>& key);
  ~SeekableAesStream() override;

  // Whether Dispose() disposes the wrapped stream too (true by default).
  bool autoDisposeBaseStream = true;

  bool CanRead() const override;
  bool CanSeek() const override;
  bool CanWrite() const override;
  int64_t Length() const override;
  int64_t Position() const override;
  void SetPosition(int64_t position) override;
  int64_t Seek(int64_t offset, engine::SeekOrigin origin) override;
  // Reads from the wrapped stream at its position and decrypts; returns what it returned.
  size_t Read(void* buffer, size_t count) override;
  // Encrypts a copy of the bytes and writes it at the wrapped stream's position.
  void Write(const void* buffer, size_t count) override;
  void Flush() override;
  void SetLength(int64_t length) override;
  void Dispose() override;
  bool IsDisposed() const override { return disposed_; }

  const std::shared_ptr<engine::Stream>& baseStream() const { return baseStream_; }

 private:
  engine::Stream& Base() const;
  std::shared_ptr<engine::Stream> baseStream_;
  engine::MemoryStream* memory_ = nullptr;  // baseStream_ when it is a memory stream
  std::unique_ptr<BundleKeystream> encryptor_;
  std::vector<uint8_t> scratch_;
  bool disposed_ = false;
};
