// Independent cipher and GZip writer for payload tests (OpenSSL and zlib used directly).
#include "payload_support.h"

#include <cstdio>
#include <random>
#include <stdexcept>

#include <openssl/evp.h>
#include <sys/wait.h>
#include <zlib.h>

namespace payload_test {

// 32 and 16 bytes of test-only values.
const char* const kKeyBase64 = "dGVzdC1vbmx5LXBheWxvYWQta2V5LTMyLWJ5dGVzISE=";
const char* const kIvBase64 = "dGVzdC1vbmx5LWl2LTE2IQ==";

PayloadKey TestKey() { return PayloadKey::FromBase64(kKeyBase64, kIvBase64); }

std::string Hex(const uint8_t* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  return s;
}

namespace {
Bytes Cipher(const Bytes& data, const PayloadKey& key, bool encrypt, bool pad) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.key.data(), key.iv.data(), encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
  Bytes out(data.size() + 32);
  int n1 = 0, n2 = 0;
  bool ok = EVP_CipherUpdate(ctx, out.data(), &n1, data.data(), static_cast<int>(data.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("test cipher failed");
  out.resize(size_t(n1 + n2));
  return out;
}
}  // namespace

Bytes Encrypt(const Bytes& data, const PayloadKey& key, bool pad) { return Cipher(data, key, true, pad); }
Bytes DecryptRaw(const Bytes& data, const PayloadKey& key) { return Cipher(data, key, false, false); }

Bytes Gzip(const Bytes& data, int level, int memLevel, int strategy) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, memLevel, strategy) != Z_OK)
    throw std::runtime_error("deflateInit2");
  Bytes out(deflateBound(&zs, data.size()));
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  return out;
}

Bytes Pattern(size_t n, uint32_t seed, bool compressible) {
  std::mt19937 rng(seed);
  Bytes out(n);
  static const char* words[] = {"Load", "Assembly", "HotFix", "App", "Main", " ", "\n", "System.", "Int32", "{}"};
  size_t i = 0;
  while (i < n) {
    if (compressible) {
      const char* w = words[rng() % 10];
      for (; *w && i < n; ++w) out[i++] = static_cast<uint8_t>(*w);
    } else {
      out[i++] = static_cast<uint8_t>(rng());
    }
  }
  return out;
}

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

int Shell(const std::string& commandLine) {
  int rc = std::system(commandLine.c_str());
  if (rc == -1 || !WIFEXITED(rc)) return -1;
  return WEXITSTATUS(rc);
}

int Shell(const std::string& commandLine, std::string* err) {
  std::string line = commandLine + " 2>&1 >/dev/null";
  FILE* p = ::popen(line.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  err->clear();
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) err->append(buf, n);
  int rc = ::pclose(p);
  if (rc == -1 || !WIFEXITED(rc)) return -1;
  return WEXITSTATUS(rc);
}

}  // namespace payload_test
