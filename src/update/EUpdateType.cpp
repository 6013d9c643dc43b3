// Member names of the update kinds.
#include "update/EUpdateType.h"

namespace update {

// Maps each enumerator to its member name; neither switch has a default, so a number cast from
// outside the enumeration drops through to the empty text.
const char* NameOf(EUpdateType type) {
  switch (type) {
    case EUpdateType::App: return "App";
    case EUpdateType::Res: return "Res";
    case EUpdateType::Count: return "Count";
  }
  return "";
}

const char* NameOf(EUpdatePackageType type) {
  switch (type) {
    case EUpdatePackageType::ignore: return "ignore";
    case EUpdatePackageType::force: return "force";
    case EUpdatePackageType::skip: return "skip";
  }
  return "";
}

}  // namespace update
