// PlatformType: the store a build is for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Corvana::Framework::Core::Platform {

enum class PlatformType : int32_t {
  AppStore = 0,
  GooglePlay = 1,
  Amazon = 2,
};

// The member name ("GooglePlay"); a value outside the enumeration as its number ("7").
std::string NameOf(PlatformType type);
// A member name or its number ("GooglePlay" or "1"); none for anything else.
std::optional<PlatformType> ParsePlatformType(std::string_view text);

}  // namespace Corvana::Framework::Core::Platform
