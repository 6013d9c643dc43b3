// Whole-file reading and crash-safe writing for the content build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace contentbuild {

// The whole file; std::runtime_error naming the path when it cannot be read.
std::vector<uint8_t> ReadBinaryFile(const std::string& path);
// Writes to a temporary file beside `path`, flushes it to disk and renames it into place, so
// `path` holds either its old content or all of the new; std::runtime_error on failure.
void WriteBinaryFileAtomic(const std::string& path, const uint8_t* data, size_t size);
inline void WriteBinaryFileAtomic(const std::string& path, const std::vector<uint8_t>& data) {
  WriteBinaryFileAtomic(path, data.data(), data.size());
}

}  // namespace contentbuild
