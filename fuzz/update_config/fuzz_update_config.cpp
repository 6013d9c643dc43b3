// Update configuration readers: UpdatePackageRemoteData::ParseUpdateData and ::Parse on arbitrary
// text. Each throws UpdateConfigError or returns a configuration; nothing else escapes.
#include <cstdint>

#include "common/FuzzSupport.h"
#include "update/UpdatePackageRemoteData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz_support::Text(data, size);
  try {
    (void)update::UpdatePackageRemoteData::ParseUpdateData(text);
  } catch (const update::UpdateConfigError&) {
  }
  try {
    (void)update::UpdatePackageRemoteData::Parse(text);
  } catch (const update::UpdateConfigError&) {
  }
  return 0;
}
