// Built-in bundle list reader: content_texts::ParseBuiltinBundleList on arbitrary text. It never
// throws; an accepted list written back as JSON reads back the same.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common/FuzzSupport.h"
#include "resources/ContentTexts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto list = content_texts::ParseBuiltinBundleList(fuzz_support::Text(data, size));
  if (list.empty()) return 0;
  const std::string again = nlohmann::json(list).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Lists holding invalid UTF-8 are dumped with replacement characters and so differ.
  if (again.find("\xEF\xBF\xBD") != std::string::npos) return 0;
  fuzz_support::Check(content_texts::ParseBuiltinBundleList(again) == list, "a written list reads back the same");
  return 0;
}
