// Hash texts of content files: what catalogs carry for bundles and what ".hash" files hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace content {

// The first 32 hex digits (lower case) of the SHA-256 of the bytes.
std::string ContentHashText(const uint8_t* data, size_t size);
inline std::string ContentHashText(const std::string& bytes) {
  return ContentHashText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace content
