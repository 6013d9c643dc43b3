// Payload reader: ZipUtility::DecompressBytes2 on arbitrary bytes.
// The first byte picks the form: even -> the rest is encrypted with the harness key first (so
// the inflate and member checks see fuzzed plain bytes); odd -> the rest is read as it is (the
// block, padding and cipher checks). A read either throws PayloadError or returns bytes that
// pack to a payload reading back the same; and the reader's engine (ISA-L where built in) and
// the zlib engine agree: both refuse, or both return the same bytes.
#include <cstdint>
#include <vector>

#include <openssl/evp.h>

#include "boot/ZipUtility.h"
#include "common/FuzzSupport.h"

namespace {

PayloadKey HarnessKey() {
  PayloadKey k;
  for (size_t i = 0; i < k.key.size(); ++i) k.key[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t i = 0; i < k.iv.size(); ++i) k.iv[i] = static_cast<uint8_t>(i * 13 + 5);
  return k;
}

std::vector<uint8_t> Encrypt(const uint8_t* data, size_t size, const PayloadKey& k) {
  std::vector<uint8_t> out(size + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, m = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, k.key.data(), k.iv.data());
  EVP_EncryptUpdate(ctx, out.data(), &n, data, static_cast<int>(size));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const PayloadKey key = HarnessKey();
  std::vector<uint8_t> payload =
      (data[0] & 1) ? std::vector<uint8_t>(data + 1, data + size) : Encrypt(data + 1, size - 1, key);
  std::vector<uint8_t> plain;
  bool read = true;
  try {
    plain = ZipUtility::DecompressBytes2(payload, key);
  } catch (const PayloadError&) {
    read = false;
  }
  if (ZipUtility::DefaultInflater() != PayloadInflater::Zlib) {
    std::vector<uint8_t> byZlib;
    bool readByZlib = true;
    try {
      byZlib = ZipUtility::DecompressBytes2(payload, key, PayloadInflater::Zlib);
    } catch (const PayloadError&) {
      readByZlib = false;
    }
    fuzz_support::Check(read == readByZlib, "the reader's engine and zlib accept the same payloads");
    fuzz_support::Check(!read || byZlib == plain, "the reader's engine and zlib read the same bytes");
  }
  if (!read) return 0;
  const auto again = ZipUtility::DecompressBytes2(ZipUtility::CompressBytes2(plain, key), key);
  fuzz_support::Check(again == plain, "a read payload packs and reads back the same bytes");
  return 0;
}
