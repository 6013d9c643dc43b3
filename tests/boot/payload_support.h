// Helpers for payload tests: an independent cipher and GZip writer, files and subprocesses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "boot/ZipUtility.h"

namespace payload_test {

using Bytes = std::vector<uint8_t>;

// The test key and IV, as Base64 and as bytes.
extern const char* const kKeyBase64;
extern const char* const kIvBase64;
PayloadKey TestKey();
std::string Hex(const uint8_t* data, size_t n);

// AES-256-CBC over `data`; PKCS#7 when `pad`, raw blocks (size must be a multiple of 16) otherwise.
Bytes Encrypt(const Bytes& data, const PayloadKey& key, bool pad = true);
// AES-256-CBC decryption without removing padding.
Bytes DecryptRaw(const Bytes& data, const PayloadKey& key);
// One GZip member written by zlib with these parameters and the default header.
Bytes Gzip(const Bytes& data, int level = 6, int memLevel = 8, int strategy = 0);

Bytes Pattern(size_t n, uint32_t seed, bool compressible);
Bytes ToBytes(const std::string& s);

// Runs a shell command line; returns its exit status (-1 when it did not exit normally).
int Shell(const std::string& commandLine);
// Runs and captures standard error into *err.
int Shell(const std::string& commandLine, std::string* err);

}  // namespace payload_test
