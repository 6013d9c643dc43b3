// Loading of the update prompt's template: the text of a content item by address, waited for
// synchronously on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace update {

using TemplateLoader = std::function<std::optional<std::string>(const std::string& address)>;

// The text at the content address, or none when nothing can be loaded there (then *why, when
// given, says why). Blocks until the load completes.
std::optional<std::string> LoadTemplateText(const std::string& address, std::string* why = nullptr);
// Replaces the loader (tests); an empty function restores the content system's.
void SetTemplateLoader(TemplateLoader loader);

}  // namespace update
