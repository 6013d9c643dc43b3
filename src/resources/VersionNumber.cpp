// Version texts and their order.
#include "resources/VersionNumber.h"

#include <algorithm>
#include <limits>
#include <vector>

// Reads version texts strictly and orders them in two tiers. OrderOfVersionTexts settles identical
// texts first, then goes through CompareVersions to the strict Parse, and compares the leading
// runs of digits only when at least one text fails that parse. The helpers share no state, and the
// views LeadingNumbers returns point into the caller's text.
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
      // Checking after each digit keeps the value below 2^31 before the next multiplication, so a
      // digit run of any length cannot overflow the 64-bit value.
      if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
      ++i;
    }
    // Catches an empty component: an empty text, "1..2", and also "1.", because the loop runs once
    // more after a dot.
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
    // An absent component is -1, so "1.2" comes before "1.2.0".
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

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The leading numeric components of a text: runs of digits joined by "."; reading stops at the
// first component that does not start with a digit, and after one that goes on with something
// else ("1.2.3-rc1" gives 1, 2, 3).
std::vector<std::string_view> LeadingNumbers(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size() && IsDigit(text[i])) {
    size_t start = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    out.push_back(text.substr(start, i - start));
    // The dot is consumed only when a digit follows it, so "1.2." gives 1, 2.
    if (i + 1 < text.size() && text[i] == '.' && IsDigit(text[i + 1])) {
      ++i;
      continue;
    }
    break;
  }
  return out;
}

// Compares two runs of digits as numbers of any length.
int CompareDigits(std::string_view a, std::string_view b) {
  // Keeps the last digit, so "000" becomes "0" and not an empty run.
  auto strip = [](std::string_view d) {
    size_t z = 0;
    while (z + 1 < d.size() && d[z] == '0') ++z;
    return d.substr(z);
  };
  a = strip(a);
  b = strip(b);
  // Without leading zeros the longer run is the larger number ("010" against "9" is 10 against 9);
  // runs of equal length order as text.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

VersionOrder OrderOfVersionTexts(std::string_view recorded, std::string_view installed) {
  if (recorded == installed) return VersionOrder::Equal;
  if (std::optional<int> order = CompareVersions(recorded, installed))
    return *order < 0 ? VersionOrder::Lower : (*order > 0 ? VersionOrder::Higher : VersionOrder::Equal);
  std::vector<std::string_view> r = LeadingNumbers(recorded);
  std::vector<std::string_view> a = LeadingNumbers(installed);
  // Only the components both texts have are compared: "1.2-beta" against "1.2.5" finds 1 and 2
  // equal and ends as Unknown.
  for (size_t k = 0; k < std::min(r.size(), a.size()); ++k)
    if (int c = CompareDigits(r[k], a[k]); c != 0) return c < 0 ? VersionOrder::Lower : VersionOrder::Higher;
  return VersionOrder::Unknown;
}
