// Content hash texts.
#include "platform/content/ContentHash.h"

#include <openssl/sha.h>

namespace content {

std::string ContentHashText(const uint8_t* data, size_t size) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(data, size, md);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

std::string HashPathOf(const std::string& catalogPath) {
  std::string p = catalogPath;
  if (p.size() >= 5 && p.compare(p.size() - 5, 5, ".json") == 0) p.replace(p.size() - 5, 5, ".hash");
  else p += ".hash";
  return p;
}

}  // namespace content
