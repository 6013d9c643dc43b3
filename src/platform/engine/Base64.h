// Base64 (RFC 4648, standard alphabet, with padding) for keys and other binary settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

std::string Base64Encode(const std::vector<uint8_t>& data);
// Strict: length a multiple of 4, padding only at the end, leftover bits zero, no white space.
std::optional<std::vector<uint8_t>> TryBase64Decode(std::string_view text);
// The same; throws std::invalid_argument on malformed text.
std::vector<uint8_t> Base64Decode(std::string_view text);

}  // namespace engine
