// Path component checks for outside names.
#include "platform/engine/SafeName.h"

#include <stdexcept>

#include <fmt/format.h>

namespace engine {

namespace {
const char* Problem(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (name == ".") return "it names the folder itself";
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return "it holds a path separator";
  if (name.find("..") != std::string_view::npos) return "it holds \"..\"";
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return "it holds a control character";
  return nullptr;
}
}  // namespace

bool IsSafePathComponent(std::string_view name) { return Problem(name) == nullptr; }

void RequireSafePathComponent(std::string_view name, std::string_view what) {
  if (const char* why = Problem(name))
    throw std::invalid_argument(fmt::format("{} '{}' cannot be used in a path: {}", what, name, why));
}

}  // namespace engine
