// Version texts and their order.
#include "resources/VersionNumber.h"

#include <limits>

std::optional<VersionNumber> VersionNumber::Parse(std::string_view text) {
  VersionNumber v;
  size_t count = 0;
  size_t i = 0;
  while (true) {
    if (count == 4) return std::nullopt;
    size_t start = i;
    int64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + (text[i] - '0');
      if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
      ++i;
    }
    if (i == start) return std::nullopt;
    v.parts[count++] = value;
    if (i == text.size()) break;
    if (text[i] != '.') return std::nullopt;
    ++i;
  }
  if (count < 2) return std::nullopt;
  return v;
}

int VersionNumber::CompareTo(const VersionNumber& other) const {
  for (size_t k = 0; k < parts.size(); ++k) {
    if (parts[k] != other.parts[k]) return parts[k] < other.parts[k] ? -1 : 1;
  }
  return 0;
}

std::optional<int> CompareVersions(std::string_view a, std::string_view b) {
  auto va = VersionNumber::Parse(a);
  auto vb = VersionNumber::Parse(b);
  if (!va || !vb) return std::nullopt;
  return va->CompareTo(*vb);
}
