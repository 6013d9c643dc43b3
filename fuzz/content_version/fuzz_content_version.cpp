// Content version reader: content_texts::ParseContentVersion on arbitrary text. An accepted
// number written in decimal reads back the same; a read never throws.
#include <cstdint>
#include <string>

#include "common/FuzzSupport.h"
#include "resources/ContentTexts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz_support::Text(data, size);
  const auto n = content_texts::ParseContentVersion(text);
  if (!n) return 0;
  fuzz_support::Check(content_texts::ParseContentVersion(std::to_string(*n) + "\n") == n,
                      "a version written in decimal reads back the same");
  return 0;
}
