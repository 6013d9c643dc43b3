// ZipUtility: the protected payload form of the game assembly and its symbol file.
//
// A payload is one GZip member (zlib defaults: level 6, 15-bit window, memory level 8, default
// strategy, default header) encrypted with AES-256-CBC and PKCS#7 padding. There is no header,
// length field, IV prefix or tag: a payload is always a non-empty multiple of 16 bytes. Empty
// input compresses to no member at all, so its payload is one block of padding.
//
// Key and IV come from the settings (engine::Settings) as standard Base64 with padding:
//   "payloadKey"  44 characters, 32 bytes   (environment: BOOTLAYER_PAYLOAD_KEY)
//   "payloadIv"   24 characters, 16 bytes   (environment: BOOTLAYER_PAYLOAD_IV)
// They are decoded on first use and never change afterwards; a missing or malformed value throws
// PayloadKeyError from that first use (and from every later use until it is fixed). Neither value
// is ever logged or put in an error message.
//
//   std::vector<uint8_t> plain = ZipUtility::DecompressBytes2(payloadBytes);  // throws PayloadError
//
// The reader accepts exactly one GZip member (any conforming writer's, with any header fields)
// filling the decrypted bytes; anything after the member, a second member included, is rejected.
// Every failure throws and returns no partial output. All calls are stateless and thread-safe.
// The reader inflates with ISA-L where the build has it (BOOTLAYER_PAYLOAD_INFLATE) and with zlib
// otherwise; both give the same bytes and the same failure messages (ISA-L's damaged deflate data
// is named by reading the member again with zlib). The writer is always zlib.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A payload that cannot be read or written: the message says which check failed.
class PayloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A payload key or IV that is missing or malformed in the settings.
class PayloadKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The AES-256 key and the CBC IV of the payload cipher.
struct PayloadKey {
  std::array<uint8_t, 32> key{};
  std::array<uint8_t, 16> iv{};

  // Setting names of the key and IV (Base64 text).
  static constexpr const char* kKeySetting = "payloadKey";
  static constexpr const char* kIvSetting = "payloadIv";

  // Decodes strict standard Base64 (with padding): 44 characters for the key, 24 for the IV.
  // Throws PayloadKeyError naming the setting and what is wrong, never the value.
  static PayloadKey FromBase64(std::string_view keyBase64, std::string_view ivBase64);
  // Reads and decodes both settings (environment overrides first).
  static PayloadKey FromSettings();
};

// The inflate engine of the payload reader.
enum class PayloadInflater {
  Zlib,  // portable; the fallback where ISA-L is not built in
  Isal,  // ISA-L's igzip inflate
};

class ZipUtility {
 public:
  using Bytes = std::vector<uint8_t>;

  // The payload of `inputData`, with the key and IV from the settings.
  static Bytes CompressBytes2(std::span<const uint8_t> inputData);
  // Absent input (nullptr) throws PayloadError.
  static Bytes CompressBytes2(const Bytes* inputData);
  // The plain bytes of a payload, with the key and IV from the settings.
  static Bytes DecompressBytes2(std::span<const uint8_t> inputData);
  static Bytes DecompressBytes2(const Bytes* inputData);

  // The same with an explicit key (the content build and tests).
  static Bytes CompressBytes2(std::span<const uint8_t> inputData, const PayloadKey& key);
  static Bytes DecompressBytes2(std::span<const uint8_t> inputData, const PayloadKey& key);
  // The same with a chosen engine (tests and benchmarks); throws PayloadError when the build
  // lacks it.
  static Bytes DecompressBytes2(std::span<const uint8_t> inputData, const PayloadKey& key, PayloadInflater engine);

  // The engine DecompressBytes2 uses: ISA-L when built in, else zlib.
  static PayloadInflater DefaultInflater();
  // Whether this build has `engine`.
  static bool HasInflater(PayloadInflater engine);

  ZipUtility() = delete;

 private:
  // Decoded once from the settings, on first use; a failed decode is retried on the next call.
  static const PayloadKey& Key();
};
