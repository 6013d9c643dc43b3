// Template loading for the update prompt.
#include "update/UpdateTemplate.h"

#include <memory>
#include <utility>

#include "platform/content/ContentSystem.h"
#include "platform/engine/Resources.h"

namespace update {

namespace {

// A loaded template stays loaded for the life of the process: its handle is never released.
std::optional<std::string> LoadFromContent(const std::string& address, std::string* why) {
  content::Handle<engine::TextAsset> handle = content::ContentSystem::LoadAssetAsync(address);
  std::shared_ptr<engine::TextAsset> asset = handle.WaitForCompletion();
  if (!asset || handle.Status() != content::AsyncOperationStatus::Succeeded) {
    if (why) *why = handle.ErrorMessage();
    content::ContentSystem::Release(handle);
    return std::nullopt;
  }
  return asset->text;
}

TemplateLoader& Loader() {
  static TemplateLoader loader;
  return loader;
}

}  // namespace

std::optional<std::string> LoadTemplateText(const std::string& address, std::string* why) {
  if (Loader()) return Loader()(address);
  return LoadFromContent(address, why);
}

void SetTemplateLoader(TemplateLoader loader) { Loader() = std::move(loader); }

}  // namespace update
