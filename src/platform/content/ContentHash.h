// Hash texts of content files: what catalogs carry for bundles and what ".hash" files hold, and
// where a catalog's ".hash" file lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace content {

// The first 32 hex digits (lower case) of the SHA-256 of the bytes.
std::string ContentHashText(const uint8_t* data, size_t size);
inline std::string ContentHashText(const std::string& bytes) {
  return ContentHashText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The same hash over bytes that come in pieces (a file read in chunks, a download as it arrives).
class ContentHasher {
 public:
  ContentHasher();
  ~ContentHasher();
  ContentHasher(const ContentHasher&) = delete;
  ContentHasher& operator=(const ContentHasher&) = delete;
  void Update(const uint8_t* data, size_t size);
  // The hash text of every byte given so far (ContentHashText of their concatenation).
  std::string Text();

 private:
  ::evp_md_ctx_st* ctx_;
};

// The hash file of a catalog file: the path with its ".json" ending replaced by ".hash"; a path
// with another ending gets ".hash" appended (never the catalog's own path).
std::string HashPathOf(const std::string& catalogPath);

}  // namespace content
