// Catalog texts from outside: any bytes either parse into a locator or raise std::runtime_error.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/content/ContentSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    auto parsed = content::ParseCatalog(text, "fuzz");
    for (const auto& l : parsed.locator->AllLocations())
      if (const auto* o = l->BundleOptions()) {
        // Names that passed the checks are plain file names.
        if (o->BundleName.find('/') != std::string::npos || o->Hash.find("..") != std::string::npos) __builtin_trap();
      }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
