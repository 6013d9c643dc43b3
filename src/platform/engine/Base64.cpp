// Base64 encoding and strict decoding.
#include "platform/engine/Base64.h"

#include <stdexcept>

namespace engine {

namespace {
// Packs three bytes into one 24-bit number and cuts it into four 6-bit digits, and decodes by the
// reverse route. The index of a character in this table is its digit, and Value is the inverse of
// the table, so the two must change together. The throwing decoder wraps the one that returns an
// optional, so both accept exactly the same text.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string Base64Encode(const std::vector<uint8_t>& data) {
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  for (size_t i = 0; i < data.size(); i += 3) {
    const size_t left = data.size() - i;
    uint32_t v = uint32_t(data[i]) << 16;
    if (left > 1) v |= uint32_t(data[i + 1]) << 8;
    if (left > 2) v |= data[i + 2];
    // v has at most 24 bits, so this shift leaves a value below 64 and needs no mask.
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += left > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::optional<std::vector<uint8_t>> TryBase64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // Padding may stand only in the third and fourth places of the last group, since one byte
        // already needs two digits.
        if (!last || k < 2) return std::nullopt;
        ++pad;
        v[k] = 0;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = Value(c);
      if (v[k] < 0) return std::nullopt;
    }
    // "TQ==" has digits 19 and 16, so n is 0x4D0000 and yields the single byte 0x4D; "TR==" gives
    // 0x4D1000 and is refused.
    uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    // Bits that padding leaves over must be zero (one text per byte string).
    if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) return std::nullopt;
    out.push_back(uint8_t(n >> 16));
    if (pad < 2) out.push_back(uint8_t(n >> 8));
    if (pad < 1) out.push_back(uint8_t(n));
  }
  return out;
}

std::vector<uint8_t> Base64Decode(std::string_view text) {
  auto out = TryBase64Decode(text);
  if (!out) throw std::invalid_argument("malformed Base64 text");
  return std::move(*out);
}

}  // namespace engine
