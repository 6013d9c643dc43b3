// Readers of the content version file and the built-in bundle list.
#include "resources/ContentTexts.h"

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/engine/JsonReader.h"

namespace content_texts {

namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

std::optional<int> ParseContentVersion(std::string_view text) {
  size_t i = 0, end = text.size();
  while (i < end && IsSpace(text[i])) ++i;
  while (end > i && IsSpace(text[end - 1])) --end;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Empty text, blank text and a lone sign all stop here, so the loop below has at least one
  // character to judge.
  if (i == end) return std::nullopt;
  int64_t value = 0;
  for (; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    // The bound is one above the int32 maximum so that the digits of "-2147483648" get through.
    // Testing after each digit keeps value far from int64 overflow, however long the text is.
    if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  // Refuses "2147483648" without a minus sign, which the loop let pass.
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) return std::nullopt;
  return static_cast<int>(value);
}

std::vector<std::string> ParseBuiltinBundleList(std::string_view text) {
  std::vector<std::string> list;
  auto j = engine::TryParseJson(text);
  if (!j || !j->is_array()) return list;
  for (const auto& item : *j) {
    // One wrong item also discards the keys collected before it, so no partial list gets out.
    if (!item.is_string()) return {};
    list.push_back(item.get<std::string>());
  }
  return list;
}

}  // namespace content_texts
