// Catalog reader: content::ParseCatalog on arbitrary text. It throws std::runtime_error or
// returns a locator whose bundle names and hashes can stand as file names.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/FuzzSupport.h"
#include "platform/content/ContentSystem.h"
#include "platform/content/Location.h"
#include "platform/engine/Debug.h"
#include "platform/engine/SafeName.h"

// Parses each input once and walks every location of the returned locator. A std::runtime_error
// counts as a normal rejection, while a broken property aborts the process through Check, so
// libFuzzer records the input as a crash. Console output is switched off once, before the first
// input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine::Debug::SetConsoleOutput(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  content::ParsedCatalog catalog;
  try {
    // Only std::runtime_error is caught below; an exception of another type escapes and ends the
    // run.
    catalog = content::ParseCatalog(std::string(fuzz_support::Text(data, size)), "fuzz.json");
  } catch (const std::runtime_error&) {
    return 0;
  }
  fuzz_support::Check(catalog.locator != nullptr, "an accepted catalog has a locator");
  for (const auto& location : catalog.locator->AllLocations()) {
    fuzz_support::Check(location != nullptr, "no empty location");
    if (const auto* options = location->BundleOptions()) {
      fuzz_support::Check(engine::IsSafePathComponent(options->BundleName), "bundle name is a safe file name");
      // An empty hash is accepted, but an empty bundle name still goes through the check.
      fuzz_support::Check(options->Hash.empty() || engine::IsSafePathComponent(options->Hash),
                          "bundle hash is a safe file name");
    }
  }
  return 0;
}
