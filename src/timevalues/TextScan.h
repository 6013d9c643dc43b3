// A small forward scanner over text, used by the date-time and time-span readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace timevalues {

class TextScan {
 public:
  explicit TextScan(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  // The next character, or '\0' at the end.
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  size_t Position() const { return pos_; }

  // Consumes `c` when it is next.
  bool Accept(char c) {
    if (Peek() != c || AtEnd()) return false;
    ++pos_;
    return true;
  }

  // Skips ASCII white space; returns whether any was skipped.
  bool SkipSpace() {
    const size_t start = pos_;
    while (!AtEnd() && IsSpace(text_[pos_])) ++pos_;
    return pos_ != start;
  }

  // Reads minDigits..maxDigits decimal digits; fails when fewer, or when more digits follow.
  bool Number(uint64_t& out, int minDigits, int maxDigits) {
    uint64_t value = 0;
    int count = 0;
    while (!AtEnd() && IsDigit(text_[pos_])) {
      if (count == maxDigits) return false;
      value = value * 10 + static_cast<uint64_t>(text_[pos_] - '0');
      ++count;
      ++pos_;
    }
    if (count < minDigits) return false;
    out = value;
    return true;
  }

  // Reads 1..maxDigits fraction digits as a count of 100 ns ticks (seven digits of a second).
  bool Fraction(uint64_t& ticks, int maxDigits) {
    const size_t start = pos_;
    uint64_t value = 0;
    if (!Number(value, 1, maxDigits)) return false;
    for (size_t n = pos_ - start; n < 7; ++n) value *= 10;
    ticks = value;
    return true;
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace timevalues
