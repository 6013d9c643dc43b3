// Version texts of two to four non-negative whole numbers ("1.2", "1.2.0.7") and their order,
// and the order of version texts of other shapes where it can be proven.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

struct VersionNumber {
  // major, minor, build, revision; -1 for a component the text does not have.
  std::array<int64_t, 4> parts{-1, -1, -1, -1};

  // The version a text holds: 2 to 4 components of decimal digits (each fitting in 32 bits,
  // signed) joined by "."; none for anything else (signs, spaces, empty components).
  static std::optional<VersionNumber> Parse(std::string_view text);

  // -1, 0 or 1; component by component from the left, an absent one lower than any present one.
  int CompareTo(const VersionNumber& other) const;
};

// Compares two version texts; none when either is not a version number.
std::optional<int> CompareVersions(std::string_view a, std::string_view b);

// How a recorded version text stands to the installed one, for rules that must never lock a
// start out on a text that is not a version number ("1.0.0-beta", "1.2.3-rc1"):
//   Equal    identical texts, or equal version numbers;
//   Higher / Lower  the order of two version numbers (CompareVersions); otherwise the order of
//            the leading numeric components both texts have ("1.2.4-rc1" against "1.2.3": the
//            third), where they differ;
//   Unknown  nothing is proven: the numbers both have are equal, or a text has none.
enum class VersionOrder { Lower, Equal, Higher, Unknown };
VersionOrder OrderOfVersionTexts(std::string_view recorded, std::string_view installed);
