// The kinds of update the version gate knows and the words of its configuration.
#pragma once

#include <cstdint>

namespace update {

// What is to be updated.
enum class EUpdateType : int32_t {
  App = 0,    // the application
  Res = 1,    // the resources
  Count = 2,  // number of kinds; never shown
};

// What the configuration asks for; the member names are the configuration's words.
enum class EUpdatePackageType : int32_t {
  ignore = 0,
  force = 1,
  skip = 2,
};

// Member names ("App", "force"); the empty text for a value outside the enumeration.
const char* NameOf(EUpdateType type);
const char* NameOf(EUpdatePackageType type);

}  // namespace update
