// Content hash texts.
#include "platform/content/ContentHash.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace content {

namespace {
// The hash text: the first 16 bytes of the SHA-256 digest in lower-case hex.
std::string HashText(const unsigned char* md) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // High four bits first: byte 0x2f gives "2f", so 16 bytes give 32 digits.
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}
}  // namespace

std::string ContentHashText(const uint8_t* data, size_t size) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(data, size, md);
  return HashText(md);
}

ContentHasher::ContentHasher() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
    // The destructor does not run when a constructor throws, so the context is freed here; freeing
    // null does nothing.
    EVP_MD_CTX_free(ctx_);
    throw std::runtime_error("cannot start a SHA-256 digest");
  }
}

ContentHasher::~ContentHasher() { EVP_MD_CTX_free(ctx_); }

void ContentHasher::Update(const uint8_t* data, size_t size) {
  // An empty piece is skipped, so its data pointer may be null.
  if (size > 0 && EVP_DigestUpdate(ctx_, data, size) != 1) throw std::runtime_error("SHA-256 digest update failed");
}

std::string ContentHasher::Text() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Finalising ends the digest, so call Text once, after the last Update.
  if (EVP_DigestFinal_ex(ctx_, md, &length) != 1 || length != SHA256_DIGEST_LENGTH)
    throw std::runtime_error("SHA-256 digest failed");
  return HashText(md);
}

std::string HashPathOf(const std::string& catalogPath) {
  std::string p = catalogPath;
  // The size test keeps the subtraction from wrapping. The match is case-sensitive: "a.json" gives
  // "a.hash", but "a.JSON" gives "a.JSON.hash".
  if (p.size() >= 5 && p.compare(p.size() - 5, 5, ".json") == 0)
    p.replace(p.size() - 5, 5, ".hash");
  else
    p += ".hash";
  return p;
}

}  // namespace content
