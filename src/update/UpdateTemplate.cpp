// Template loading for the update prompt.
#include "update/UpdateTemplate.h"

#include <utility>

namespace update {

namespace {

std::optional<std::string> LoadFromContent(const std::string&) { return std::nullopt; }

TemplateLoader& Loader() {
  static TemplateLoader loader;
  return loader;
}

}  // namespace

std::optional<std::string> LoadTemplateText(const std::string& address) {
  if (Loader()) return Loader()(address);
  return LoadFromContent(address);
}

void SetTemplateLoader(TemplateLoader loader) { Loader() = std::move(loader); }

}  // namespace update
