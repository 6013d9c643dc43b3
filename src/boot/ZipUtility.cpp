// Payload writer and reader: GZip inside AES-256-CBC/PKCS#7 (OpenSSL EVP). The writer deflates
// with zlib; the reader inflates with ISA-L where the build has it, else with zlib.
//
// The reader streams: it checks the length and the padding of the last block first (CBC lets a
// block be decrypted from its predecessor alone), then decrypts a chunk at a time into one
// buffer and inflates each piece straight into the output. The output is sized up front from the
// member's length field, capped by what deflate can expand to, so a well-formed payload costs the
// input, the output and one chunk buffer.
//
// Sections: key, writer, the two inflate engines, reader.
#include "boot/ZipUtility.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

#include <openssl/evp.h>
#include <zlib.h>
#if defined(BOOTLAYER_HAVE_ISAL)
#include <isa-l/igzip_lib.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "platform/engine/Base64.h"
#include "platform/engine/Settings.h"

namespace {

constexpr size_t kBlock = 16;
constexpr size_t kChunk = 256 * 1024;    // cipher bytes decrypted per step: stays in the core's cache
constexpr size_t kOutStep = 512 * 1024;  // output made ready per step
// Deflate never expands more than this (258-byte matches coded in 2 bits, and then some).
constexpr uint64_t kMaxInflateRatio = 1032;

template <size_t N>
std::array<uint8_t, N> DecodeSecret(std::string_view text, const char* setting, const char* what) {
  const size_t chars = (N + 2) / 3 * 4;
  auto decoded = engine::TryBase64Decode(text);
  if (!decoded)
    throw PayloadKeyError("setting '" + std::string(setting) + "' is not valid Base64 (" + what + " of " +
                          std::to_string(N) + " bytes expected, " + std::to_string(chars) + " characters)");
  const std::vector<uint8_t>& bytes = *decoded;
  if (bytes.size() != N)
    throw PayloadKeyError("setting '" + std::string(setting) + "' decodes to " + std::to_string(bytes.size()) +
                          " bytes; the " + what + " must be " + std::to_string(N) + " bytes (" + std::to_string(chars) +
                          " Base64 characters)");
  std::array<uint8_t, N> out{};
  std::memcpy(out.data(), bytes.data(), N);
  return out;
}

// ---- OpenSSL / zlib guards ----------------------------------------------------------------

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  CipherCtx() {
    if (!ctx) throw PayloadError("payload cipher: cannot create a cipher context");
  }
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
};

void Check(int ok, const char* step) {
  if (ok != 1) throw PayloadError(std::string("payload cipher: ") + step + " failed");
}

struct Deflater {
  z_stream zs{};
  Deflater() {
    if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw PayloadError("payload GZip: cannot start the encoder");
  }
  ~Deflater() { deflateEnd(&zs); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

uInt ClampUInt(size_t n) { return static_cast<uInt>(std::min<size_t>(n, UINT_MAX)); }

// Room for the whole output without touching it. Large outputs ask for transparent huge pages:
// first-touch page faults, not inflate, dominate a fresh 100 MiB buffer otherwise.
void ReserveOutput(std::vector<uint8_t>& out, size_t capacity) {
  out.reserve(capacity);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  if (capacity >= 4 * kHuge) {
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(out.data()) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(out.data()) + out.capacity()) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint only
  }
#endif
}

// Makes room after the first `produced` bytes. The output grows in steps inside the reserved
// capacity, so the zero-fill of each step is still in cache when the decoder overwrites it; the
// capacity itself grows only once it is used up (an output longer than the member claimed).
void MakeRoom(std::vector<uint8_t>& out, size_t produced) {
  if (out.size() - produced >= kOutStep / 2) return;
  if (out.size() == out.capacity()) {
    if (out.size() > produced) return;
    ReserveOutput(out, out.capacity() + std::max(out.capacity() / 2, kOutStep));
  }
  out.resize(std::min(out.capacity(), produced + kOutStep));
}

}  // namespace

// ---- Key ----------------------------------------------------------------------------------

PayloadKey PayloadKey::FromBase64(std::string_view keyBase64, std::string_view ivBase64) {
  PayloadKey k;
  k.key = DecodeSecret<32>(keyBase64, kKeySetting, "AES-256 key");
  k.iv = DecodeSecret<16>(ivBase64, kIvSetting, "IV");
  return k;
}

PayloadKey PayloadKey::FromSettings() {
  auto key = engine::Settings::Get(kKeySetting);
  if (!key)
    throw PayloadKeyError(std::string("setting '") + kKeySetting + "' is not set (the payload key, Base64; or " +
                          engine::Settings::EnvironmentName(kKeySetting) + ")");
  auto iv = engine::Settings::Get(kIvSetting);
  if (!iv)
    throw PayloadKeyError(std::string("setting '") + kIvSetting + "' is not set (the payload IV, Base64; or " +
                          engine::Settings::EnvironmentName(kIvSetting) + ")");
  return FromBase64(*key, *iv);
}

const PayloadKey& ZipUtility::Key() {
  static const PayloadKey key = PayloadKey::FromSettings();
  return key;
}

// ---- Writer -------------------------------------------------------------------------------

ZipUtility::Bytes ZipUtility::CompressBytes2(std::span<const uint8_t> inputData) {
  return CompressBytes2(inputData, Key());
}

ZipUtility::Bytes ZipUtility::CompressBytes2(const Bytes* inputData) {
  if (!inputData) throw PayloadError("payload input is absent");
  return CompressBytes2(std::span<const uint8_t>(*inputData));
}

ZipUtility::Bytes ZipUtility::CompressBytes2(std::span<const uint8_t> inputData, const PayloadKey& key) {
  CipherCtx cipher;
  Check(EVP_EncryptInit_ex(cipher.ctx, EVP_aes_256_cbc(), nullptr, key.key.data(), key.iv.data()), "encrypt init");

  Bytes out;
  size_t written = 0;
  auto encrypt = [&](const uint8_t* data, size_t n) {
    while (n > 0) {
      const int step = static_cast<int>(std::min<size_t>(n, kChunk));
      if (out.size() < written + size_t(step) + kBlock)
        out.resize(std::max(out.size() * 3 / 2, written + step + kBlock));
      int outl = 0;
      Check(EVP_EncryptUpdate(cipher.ctx, out.data() + written, &outl, data, step), "encrypt");
      written += size_t(outl);
      data += step;
      n -= size_t(step);
    }
  };

  // An empty input is no GZip member at all: the payload is one block of padding.
  if (!inputData.empty()) {
    Deflater def;
    out.resize(deflateBound(&def.zs, inputData.size()) + 2 * kBlock);
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunk]);
    const uint8_t* in = inputData.data();
    size_t left = inputData.size();
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      if (def.zs.avail_in == 0 && left > 0) {
        def.zs.next_in = const_cast<Bytef*>(in);
        def.zs.avail_in = ClampUInt(left);
        in += def.zs.avail_in;
        left -= def.zs.avail_in;
      }
      def.zs.next_out = chunk.get();
      def.zs.avail_out = kChunk;
      rc = deflate(&def.zs, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) throw PayloadError("payload GZip: compression failed");
      encrypt(chunk.get(), kChunk - def.zs.avail_out);
    }
  }
  if (out.size() < written + kBlock) out.resize(written + kBlock);
  int outl = 0;
  Check(EVP_EncryptFinal_ex(cipher.ctx, out.data() + written, &outl), "encrypt final");
  written += size_t(outl);
  out.resize(written);
  return out;
}

// ---- Inflate engines ---------------------------------------------------------------------
namespace {

// One GZip member inflated piece by piece into the caller's output.
class MemberInflater {
 public:
  virtual ~MemberInflater() = default;
  // The next piece of member bytes (the previous piece is used up).
  virtual void Feed(const uint8_t* in, size_t n) = 0;
  // Bytes of the current piece not taken yet.
  virtual size_t InputLeft() const = 0;
  // One decoding call into out[0, room): returns the bytes written and sets `ended` once the
  // member is complete. Throws PayloadError on corrupt data.
  virtual size_t Step(uint8_t* out, size_t room, bool& ended) = 0;
  // Once ended: bytes at the end of the current piece that lie past the member (negative when
  // the member's trailer reaches beyond the piece).
  virtual int64_t PastMemberEnd() const = 0;
  // Once ended: the CRC-32 of the output when the caller must check the trailer itself (the
  // engine decoded the deflate data only); none when the engine has checked it.
  virtual std::optional<uint32_t> CrcToCheck() const = 0;
};

[[noreturn]] void Corrupt(const std::string& what) { throw PayloadError("payload GZip data is corrupt: " + what); }

// Damaged deflate data as ISA-L reports it (coarsely; see DecompressBytes2).
class DamagedDeflateData : public PayloadError {
 public:
  explicit DamagedDeflateData(const std::string& what) : PayloadError("payload GZip data is corrupt: " + what) {}
};

class ZlibInflater final : public MemberInflater {
 public:
  ZlibInflater() {
    if (inflateInit2(&zs_, 15 + 16) != Z_OK) throw PayloadError("payload GZip: cannot start the decoder");
  }
  ~ZlibInflater() override { inflateEnd(&zs_); }
  ZlibInflater(const ZlibInflater&) = delete;
  ZlibInflater& operator=(const ZlibInflater&) = delete;

  void Feed(const uint8_t* in, size_t n) override {
    zs_.next_in = const_cast<Bytef*>(in);
    zs_.avail_in = static_cast<uInt>(n);
  }
  size_t InputLeft() const override { return zs_.avail_in; }
  size_t Step(uint8_t* out, size_t room, bool& ended) override {
    zs_.next_out = out;
    zs_.avail_out = ClampUInt(room);
    const uInt before = zs_.avail_out;
    const int rc = inflate(&zs_, Z_NO_FLUSH);
    if (rc == Z_STREAM_END)
      ended = true;
    else if (rc == Z_DATA_ERROR)
      Corrupt(zs_.msg ? zs_.msg : "bad data");
    else if (rc == Z_MEM_ERROR)
      throw std::bad_alloc();
    else if (rc != Z_OK && rc != Z_BUF_ERROR)
      throw PayloadError("payload GZip: decoder failed");
    return before - zs_.avail_out;
  }
  int64_t PastMemberEnd() const override { return zs_.avail_in; }
  std::optional<uint32_t> CrcToCheck() const override { return std::nullopt; }

 private:
  z_stream zs_{};
};

#if defined(BOOTLAYER_HAVE_ISAL)
// ISA-L reads the header and the deflate data; the trailer (CRC-32 and length) is checked by the
// reader against the member's last eight bytes, which it decrypted first.
class IsalInflater final : public MemberInflater {
 public:
  IsalInflater() : state_(std::make_unique<inflate_state>()) {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate after the header, CRC-32 kept
    isal_gzip_header_init(&header_);      // no buffers: name, comment and extra are skipped
  }

  void Feed(const uint8_t* in, size_t n) override {
    state_->next_in = const_cast<uint8_t*>(in);
    state_->avail_in = static_cast<uint32_t>(n);
  }
  size_t InputLeft() const override { return state_->avail_in; }
  size_t Step(uint8_t* out, size_t room, bool& ended) override {
    if (!headerRead_) {
      const int rc = isal_read_gzip_header(state_.get(), &header_);
      if (rc == ISAL_DECOMP_OK)
        headerRead_ = true;
      else if (rc == ISAL_UNSUPPORTED_METHOD)
        Corrupt("unknown compression method");
      else if (rc == ISAL_INCORRECT_CHECKSUM)
        Corrupt("header crc mismatch");
      else if (rc != ISAL_END_INPUT)
        Corrupt("incorrect header check");
      return 0;  // the header's bytes were taken (or more are needed)
    }
    state_->next_out = out;
    state_->avail_out = static_cast<uint32_t>(std::min<size_t>(room, UINT32_MAX));
    const uint32_t before = state_->avail_out;
    const int rc = isal_inflate(state_.get());
    if (rc == ISAL_INVALID_BLOCK)
      throw DamagedDeflateData("invalid block");
    else if (rc == ISAL_INVALID_SYMBOL)
      throw DamagedDeflateData("invalid code");
    else if (rc == ISAL_INVALID_LOOKBACK)
      throw DamagedDeflateData("invalid distance too far back");
    else if (rc != ISAL_DECOMP_OK)
      throw PayloadError("payload GZip: decoder failed");
    if (state_->block_state == ISAL_BLOCK_FINISH) ended = true;
    return before - state_->avail_out;
  }
  // The decoder may hold whole bytes after the deflate data in its bit buffer.
  int64_t PastMemberEnd() const override { return int64_t(state_->avail_in) + state_->read_in_length / 8 - 8; }
  std::optional<uint32_t> CrcToCheck() const override { return state_->crc; }

 private:
  std::unique_ptr<inflate_state> state_;  // about 90 KiB: not on the stack
  isal_gzip_header header_{};
  bool headerRead_ = false;
};
#endif

std::unique_ptr<MemberInflater> MakeInflater(PayloadInflater engine) {
  switch (engine) {
    case PayloadInflater::Zlib: return std::make_unique<ZlibInflater>();
    case PayloadInflater::Isal:
#if defined(BOOTLAYER_HAVE_ISAL)
      return std::make_unique<IsalInflater>();
#else
      break;
#endif
  }
  throw PayloadError("payload GZip: this build has no such decoder");
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

PayloadInflater ZipUtility::DefaultInflater() {
#if defined(BOOTLAYER_HAVE_ISAL)
  return PayloadInflater::Isal;
#else
  return PayloadInflater::Zlib;
#endif
}

bool ZipUtility::HasInflater(PayloadInflater engine) {
  return engine == PayloadInflater::Zlib || engine == DefaultInflater();
}

// ---- Reader -------------------------------------------------------------------------------

ZipUtility::Bytes ZipUtility::DecompressBytes2(std::span<const uint8_t> inputData) {
  return DecompressBytes2(inputData, Key());
}

ZipUtility::Bytes ZipUtility::DecompressBytes2(const Bytes* inputData) {
  if (!inputData) throw PayloadError("payload is absent");
  return DecompressBytes2(std::span<const uint8_t>(*inputData));
}

ZipUtility::Bytes ZipUtility::DecompressBytes2(std::span<const uint8_t> inputData, const PayloadKey& key) {
  return DecompressBytes2(inputData, key, DefaultInflater());
}

namespace {

ZipUtility::Bytes ReadPayload(std::span<const uint8_t> inputData, const PayloadKey& key, PayloadInflater engine) {
  using Bytes = ZipUtility::Bytes;
  const size_t size = inputData.size();
  const uint8_t* in = inputData.data();
  if (size == 0) throw PayloadError("payload is empty");
  if (size % kBlock != 0)
    throw PayloadError("payload length " + std::to_string(size) + " is not a multiple of the 16-byte cipher block");

  // The last one or two blocks first: padding, and the member's trailer.
  const size_t tailStart = size >= 2 * kBlock ? size - 2 * kBlock : 0;
  const size_t tailLen = size - tailStart;
  uint8_t tail[2 * kBlock];
  {
    CipherCtx c;
    const uint8_t* tailIv = tailStart >= kBlock ? in + tailStart - kBlock : key.iv.data();
    Check(EVP_DecryptInit_ex(c.ctx, EVP_aes_256_cbc(), nullptr, key.key.data(), tailIv), "decrypt init");
    EVP_CIPHER_CTX_set_padding(c.ctx, 0);
    int outl = 0;
    Check(EVP_DecryptUpdate(c.ctx, tail, &outl, in + tailStart, static_cast<int>(tailLen)), "decrypt");
  }
  const size_t pad = tail[tailLen - 1];
  bool padOk = pad >= 1 && pad <= kBlock;
  for (size_t i = 0; padOk && i < pad; ++i) padOk = tail[tailLen - 1 - i] == pad;
  if (!padOk) throw PayloadError("payload padding is invalid (wrong key or damaged payload)");
  const size_t memberLen = size - pad;

  Bytes out;
  if (memberLen == 0) return out;  // the payload of an empty input
  if (memberLen < 18)
    throw PayloadError("decrypted payload is too short to be a GZip member (wrong key or damaged payload)");

  // Output capacity from the member's ISIZE field, capped by deflate's maximum expansion; one
  // spare byte lets the decoder reach the trailer without another round of growth.
  const uint8_t* trailer = tail + tailLen - pad - 8;  // CRC-32, then ISIZE, when the member fills the bytes
  const uint64_t claimed = Le32(trailer + 4);
  const uint64_t cap = uint64_t(memberLen) * kMaxInflateRatio;
  ReserveOutput(out, static_cast<size_t>(std::min(claimed, cap)) + 1);

  CipherCtx cipher;
  Check(EVP_DecryptInit_ex(cipher.ctx, EVP_aes_256_cbc(), nullptr, key.key.data(), key.iv.data()), "decrypt init");
  EVP_CIPHER_CTX_set_padding(cipher.ctx, 0);
  const std::unique_ptr<MemberInflater> inf = MakeInflater(engine);
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunk]);
  size_t produced = 0;
  size_t consumed = 0;  // member bytes decrypted so far
  bool ended = false;
  // One decoding call into the output; returns whether it made progress.
  auto inflateStep = [&]() {
    MakeRoom(out, produced);
    const size_t inBefore = inf->InputLeft();
    const size_t n = inf->Step(out.data() + produced, out.size() - produced, ended);
    produced += n;
    return n > 0 || ended || inBefore != inf->InputLeft();
  };
  while (!ended && consumed < memberLen) {
    const size_t cipherStep = std::min(kChunk, size - consumed);
    int outl = 0;
    Check(EVP_DecryptUpdate(cipher.ctx, chunk.get(), &outl, in + consumed, static_cast<int>(cipherStep)), "decrypt");
    const size_t plainStep = std::min(cipherStep, memberLen - consumed);
    if (consumed == 0) {
      // The fixed header bytes, checked here so that every engine words them alike.
      if (chunk[0] != 0x1f || chunk[1] != 0x8b)
        throw PayloadError("decrypted payload is not a GZip member (bad magic; wrong key or damaged payload)");
      if (chunk[2] != 8) Corrupt("unknown compression method");
      if (chunk[3] & 0xE0) Corrupt("unknown header flags set");
    }
    consumed += plainStep;
    inf->Feed(chunk.get(), plainStep);
    while (!ended && inf->InputLeft() > 0)
      if (!inflateStep()) throw PayloadError("payload GZip: decoder made no progress");
  }
  // Input is used up: the member may still hold output, or it ended early.
  while (!ended)
    if (!inflateStep()) throw PayloadError("payload GZip member is truncated");

  const int64_t memberEnd = int64_t(consumed) - inf->PastMemberEnd();
  if (memberEnd > int64_t(memberLen)) throw PayloadError("payload GZip member is truncated");
  if (memberEnd < int64_t(memberLen))
    throw PayloadError("payload has " + std::to_string(int64_t(memberLen) - memberEnd) +
                       " bytes after the GZip member");
  if (const auto crc = inf->CrcToCheck()) {
    if (*crc != Le32(trailer)) Corrupt("incorrect data check");
    if (Le32(trailer + 4) != static_cast<uint32_t>(produced)) Corrupt("incorrect length check");
  }
  out.resize(produced);
  return out;
}

}  // namespace

ZipUtility::Bytes ZipUtility::DecompressBytes2(std::span<const uint8_t> inputData, const PayloadKey& key,
                                               PayloadInflater engine) {
  try {
    return ReadPayload(inputData, key, engine);
  } catch (const DamagedDeflateData&) {
    // ISA-L sorts damaged deflate data into three broad kinds; zlib names the damage exactly.
    // Reading the member again with zlib gives every engine zlib's words.
    if (engine != PayloadInflater::Zlib) ReadPayload(inputData, key, PayloadInflater::Zlib);
    throw;  // zlib took the member: the engine's own words stand
  }
}
